#pragma once
// The BQ25798 charger on the board's I2C bus (address 0xD6), with the battery behind it and the USB supply
// in front, on the virtual clock.
//
// Registers: the map from 0x00 to 0x48 with its power-on values for a one-cell pack (charge voltage
// 4200 mV, charge current 1000 mA, input current 3000 mA, termination 200 mA, charging and termination
// enabled, watchdog 40 s, ADC off, all interrupts unmasked, part information 0x19: part number 3,
// revision 1). Transfers auto-increment the register address; 16-bit registers hold their high byte at
// the lower address. Writing REG_RST (0x09 bit 6) brings every register back to its power-on value; REG_RST
// and WD_RST read back 0. Status (0x1B-0x1F) and faults (0x20-0x21) are computed at each access; the flag
// registers (0x22-0x27) hold every status change since they were last read and are cleared by a read.
// Every new flag whose mask bit (0x28-0x2D) is clear pulses the interrupt line low for 256 us (open drain,
// pulled up on the board). The ADC results (0x31-0x46, most significant byte first, IBUS and IBAT signed in
// mA, VBUS, VBAT and VSYS in mV, TS in steps of 0.0976563 %, TDIE signed in steps of 0.5 degrees C) follow
// the state while ADC_EN is set and hold their last values otherwise.
//
// Power path and charging: with VBUS above 3.4 V and HIZ clear, the input supplies the system (a constant
// load) and the battery, limited by the input current limit and the current the source grants, at 90 %
// efficiency; without enough input the battery supplies the difference. The charge cycle: trickle below
// 2.2 V, pre-charge (120 mA) below 3.0 V, fast charge at the charge current, taper once the charge voltage
// limits the current, termination when it falls below the termination current, recharge 200 mV below the
// charge voltage. Charging stops with EN_CHG clear, without a battery, and with the thermistor reading hot
// or cold (thresholds of NTC control 1). The state moves when the part is accessed or its inputs change:
// there is no background activity, so a device that leaves the charger alone sees it only at its next
// access.
//
// Ship FET control (0x11 SDRV_CTRL, with SDRV_DLY for no delay, else after 10 s): shutdown and ship mode
// end the run as a power-off, a system power reset as a reset.
//
// Not modelled: the watchdog timer, OTG, input source detection (VBUS_STAT reads "powered from VBUS"),
// timers, ICO.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "gpio_model.h"

#define BQ25798_MODEL_ADDRESS 0xD6
#define BQ25798_MODEL_REGS 0x49
#define BQ25798_MODEL_INT_PULSE_NS 256000ull

// Where the board solders the part: its I2C bus and the chip's line its interrupt output drives.
typedef struct {
    int bus;
    GpioModelLine interrupt;
} Bq25798ModelWiring;

typedef struct {
    bool absent;               // not on the bus at all
    uint64_t stop_at_transfer; // stops answering at its N-th transfer since power-on (0: never)
    double system_load_ma;     // the system's draw at VSYS
    uint8_t part_information;  // register 0x48
} Bq25798ModelConfig;

typedef struct {
    uint64_t time_ns;
    uint8_t reg;
    std::vector<uint8_t> data;
} Bq25798ModelWrite;

// Settings of the next power-on (host state; defaults: present, always answering, 300 mA system load, part
// information 0x19).
Bq25798ModelConfig* bq25798_model_config(void);
void bq25798_model_config_reset(void);

// A new power-on: the register map takes its power-on values, the part goes on its bus (unless absent) and
// its interrupt line is released.
void bq25798_model_power_on(const Bq25798ModelWiring* wiring);
// Looks at the inputs again (VBUS, battery) and raises what changed; the board calls it when they change.
void bq25798_model_refresh(void);

// The register as the part holds it now (without the side effects of a bus read).
uint8_t bq25798_model_reg(uint8_t reg);
uint16_t bq25798_model_reg16(uint8_t reg);
// Sets flag bits (32-bit word of 0x22-0x25, first register lowest) as if the part had raised them, and
// pulses the interrupt line if any of them is unmasked.
void bq25798_model_raise_flags(uint32_t flags);
// Pins an ADC result register (0x31-0x45, the high byte's address) to a raw value until the next
// power-on, whatever the ADC would convert.
void bq25798_model_set_adc_override(uint8_t reg, uint16_t raw);
// The writes the part received since power-on.
const std::vector<Bq25798ModelWrite>& bq25798_model_writes(void);
// Transfers since power-on and interrupt pulses.
uint64_t bq25798_model_transfers(void);
uint64_t bq25798_model_interrupt_pulses(void);
// The battery current the part drives now (mA, positive while charging) and the input current (mA).
double bq25798_model_battery_current_ma(void);
double bq25798_model_input_current_ma(void);
