#pragma once
// Driver of the BQ25798 battery charger: a thin register layer over the power I2C bus. It keeps no state;
// the caller holds the bus (zeli_hal_i2c_acquire/release) around a whole sequence and passes its handle to
// every call. Every operation returns whether its bus transfers succeeded; a null handle or output is a
// broken invariant.

#include "zeli_hal_i2c.h"

#include <stdbool.h>
#include <stdint.h>

#define BQ25798_I2C_ADDRESS 0xD6
#define BQ25798_I2C_TIMEOUT 50u
#define BQ25798_PART_NUMBER 3u
#define BQ25798_INPUT_CURRENT_MAX_MA 3300u
#define BQ25798_CHARGE_CURRENT_MAX_MA 5000u
#define BQ25798_CHARGE_VOLTAGE_MAX_MV 4200u

typedef enum {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHVDCP = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatVbus = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

typedef enum {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

typedef enum {
    Bq25798ChargerStatusIcoDisabled = 0,
    Bq25798ChargerStatusIcoOptimization = 1,
    Bq25798ChargerStatusIcoMaximum = 2,
} Bq25798ChargerStatusIco;

// Charger status 0 to 4 (0x1B-0x1F), bits numbered across the 40 bits.
typedef struct {
    uint8_t vbus_present : 1;
    uint8_t ac1_present : 1;
    uint8_t ac2_present : 1;
    uint8_t power_good : 1;
    uint8_t : 1;
    uint8_t wd : 1;
    uint8_t vindpm_votg : 1;
    uint8_t iindpm_iotg : 1;

    uint8_t bc1_2_done_stat : 1;
    uint8_t vbus_stat : 4; // Bq25798ChargerStatusVbusStat
    uint8_t chg_stat : 3;  // Bq25798ChargerStatusChargeStat

    uint8_t vbat_present_stat : 1;
    uint8_t dpdm_stat : 1;
    uint8_t treg_stat : 1;
    uint8_t : 3;
    uint8_t ico_stat : 2; // Bq25798ChargerStatusIco

    uint8_t : 1;
    uint8_t prechg_timer_stat : 1;
    uint8_t trichg_timer_stat : 1;
    uint8_t chg_timer_stat : 1;
    uint8_t vsys_stat : 1;
    uint8_t adc_done_stat : 1;
    uint8_t acrb1_stat : 1;
    uint8_t acrb2_stat : 1;

    uint8_t ts_hot_stat : 1;
    uint8_t ts_warm_stat : 1;
    uint8_t ts_cool_stat : 1;
    uint8_t ts_cold_stat : 1;
    uint8_t vbat_otg_low_stat : 1;
    uint8_t : 3;
} Bq25798ChargerStatus;

// Fault status 0 and 1 (0x20-0x21).
typedef struct {
    uint8_t vac1_ovp : 1;
    uint8_t vac2_ovp : 1;
    uint8_t conv_ocp : 1;
    uint8_t ibat_ocp : 1;
    uint8_t ibus_ocp : 1;
    uint8_t vbat_ovp : 1;
    uint8_t vbus_ovp : 1;
    uint8_t ibat_reg : 1;

    uint8_t : 2;
    uint8_t therm_shut : 1;
    uint8_t : 1;
    uint8_t otg_uvp : 1;
    uint8_t otg_ovp : 1;
    uint8_t vsys_ovp : 1;
    uint8_t vsys_short : 1;
} Bq25798ChargerFault;

static_assert(sizeof(Bq25798ChargerStatus) == 5, "five status registers");
static_assert(sizeof(Bq25798ChargerFault) == 2, "two fault registers");

// Interrupt flags: the word of the four flag registers 0x22-0x25, the first register lowest.
typedef enum : uint32_t {
    Bq25798ChargerFlagVbusPresent = 0x1,
    Bq25798ChargerFlagAC1Present = 0x2,
    Bq25798ChargerFlagAC2Present = 0x4,
    Bq25798ChargerFlagPowerGood = 0x8,
    Bq25798ChargerFlagPoorSrc = 0x10,
    Bq25798ChargerFlagWd = 0x20,
    Bq25798ChargerFlagVindpmVotg = 0x40,
    Bq25798ChargerFlagIindpmIotg = 0x80,
    Bq25798ChargerFlagBC12Done = 0x100,
    Bq25798ChargerFlagVbatPresent = 0x200,
    Bq25798ChargerFlagThermReg = 0x400,
    Bq25798ChargerFlagVbusStatus = 0x1000,
    Bq25798ChargerFlagICOStatus = 0x4000,
    Bq25798ChargerFlagChargeStatus = 0x8000,
    Bq25798ChargerFlagTopOffTmr = 0x10000,
    Bq25798ChargerFlagPreChgTmr = 0x20000,
    Bq25798ChargerFlagTrickleChgTmr = 0x40000,
    Bq25798ChargerFlagFastChgTmr = 0x80000,
    Bq25798ChargerFlagVsysMinReg = 0x100000,
    Bq25798ChargerFlagAdcDone = 0x200000,
    Bq25798ChargerFlagDpDmDone = 0x400000,
    Bq25798ChargerFlagTsHot = 0x1000000,
    Bq25798ChargerFlagTsWarm = 0x2000000,
    Bq25798ChargerFlagTsCool = 0x4000000,
    Bq25798ChargerFlagTsCold = 0x8000000,
    Bq25798ChargerFlagVbatOtgLow = 0x10000000,
} Bq25798ChargerFlag;

typedef struct {
    uint16_t bat_v;     // mV
    int16_t bat_i;      // mA, positive while charging
    uint16_t usb_v;     // mV
    int16_t usb_i;      // mA, negative while the charger supplies VBUS
    uint16_t sys_v;     // mV
    float temp_bat_pct; // thermistor reading, percent of REGN
    float temp_charger; // die temperature, degrees C
} Bq25798AdcValues;

// The values of the ship-FET control field.
typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,
    Bq25798PowerReset = 3,
} Bq25798PowerSwitch;

// Register fields.
typedef union {
    struct {
        uint8_t ITERM : 5;
        uint8_t STOP_WD_CHG : 1;
        uint8_t REG_RST : 1;
        uint8_t : 1;
    };
    uint8_t value;
} Bq25798Reg09TerminationControl;

typedef union {
    struct {
        uint8_t EN_BACKUP : 1;
        uint8_t EN_TERM : 1;
        uint8_t EN_HIZ : 1;
        uint8_t FORCE_ICO : 1;
        uint8_t EN_ICO : 1;
        uint8_t EN_CHG : 1;
        uint8_t FORCE_IBATDIS : 1;
        uint8_t EN_AUTO_IBATDIS : 1;
    };
    uint8_t value;
} Bq25798Reg0FChargerControl0;

typedef union {
    struct {
        uint8_t WATCHDOG : 3;
        uint8_t WD_RST : 1;
        uint8_t VAC_OVP : 2;
        uint8_t VBUS_BACKUP : 2;
    };
    uint8_t value;
} Bq25798Reg10ChargerControl1;

typedef union {
    struct {
        uint8_t SDRV_DLY : 1;
        uint8_t SDRV_CTRL : 2;
        uint8_t HVDCP_EN : 1;
        uint8_t EN_9V : 1;
        uint8_t EN_12V : 1;
        uint8_t AUTO_INDET_EN : 1;
        uint8_t FORCE_INDET : 1;
    };
    uint8_t value;
} Bq25798Reg11ChargerControl2;

typedef union {
    struct {
        uint8_t DIS_FWD_OOA : 1;
        uint8_t DIS_OTG_OOA : 1;
        uint8_t DIS_LDO : 1;
        uint8_t WKUP_DLY : 1;
        uint8_t PFM_FWD_DIS : 1;
        uint8_t PFM_OTG_DIS : 1;
        uint8_t EN_OTG : 1;
        uint8_t DIS_ACDRV : 1;
    };
    uint8_t value;
} Bq25798Reg12ChargerControl3;

typedef union {
    struct {
        uint8_t EN_BATOC : 1;
        uint8_t EN_EXTILIM : 1;
        uint8_t EN_IINDPM : 1;
        uint8_t IBAT_REG : 2;
        uint8_t EN_IBAT : 1;
        uint8_t : 1;
        uint8_t SFET_PRESENT : 1;
    };
    uint8_t value;
} Bq25798Reg14ChargerControl5;

typedef union {
    struct {
        uint8_t : 1;
        uint8_t JEITA_ISETC : 2;
        uint8_t JEITA_ISETH : 2;
        uint8_t JEITA_VSET : 3;
    };
    uint8_t value;
} Bq25798Reg17NtcControl0;

typedef enum { TsCool_5 = 0, TsCool_10 = 1, TsCool_15 = 2, TsCool_20 = 3 } Bq25798TsCool;
typedef enum { TsWarm_40 = 0, TsWarm_45 = 1, TsWarm_50 = 2, TsWarm_55 = 3 } Bq25798TsWarm;
typedef enum { BHot_55 = 0, BHot_60 = 1, BHot_65 = 2, BHot_Disable = 3 } Bq25798BHot;
typedef enum { BCold_n10 = 0, BCold_n20 = 1 } Bq25798BCold;

typedef union {
    struct {
        uint8_t TS_IGNORE : 1;
        uint8_t BCOLD : 1;
        uint8_t BHOT : 2;
        uint8_t TS_WARM : 2;
        uint8_t TS_COOL : 2;
    };
    uint8_t value;
} Bq25798Reg18NtcControl1;

typedef union {
    struct {
        uint8_t : 2;
        uint8_t ADC_AVG_INIT : 1;
        uint8_t ADC_AVG : 1;
        uint8_t ADC_SAMPLE : 2;
        uint8_t ADC_RATE : 1;
        uint8_t ADC_EN : 1;
    };
    uint8_t value;
} Bq25798Reg2EADCControl;

typedef union {
    struct {
        uint8_t DEV_REV : 3;
        uint8_t PN : 3;
        uint8_t : 2;
    };
    uint8_t value;
} Bq25798Reg48PartInformation;

bool bq25798_read_mem(ZeliHalI2cBusHandle* handle, uint8_t mem_addr, uint8_t* data, uint16_t len);
bool bq25798_read_reg_8(ZeliHalI2cBusHandle* handle, uint8_t reg, uint8_t* value);
bool bq25798_write_reg_8(ZeliHalI2cBusHandle* handle, uint8_t reg, uint8_t value);
// Most significant byte first.
bool bq25798_write_reg_16(ZeliHalI2cBusHandle* handle, uint8_t reg, uint16_t value);

// Reads the part information and logs it; true only when the read worked and the part number is the
// BQ25798's.
bool bq25798_init(ZeliHalI2cBusHandle* handle);
// Every register back to its power-on value.
bool bq25798_reset(ZeliHalI2cBusHandle* handle);
// The board's configuration: watchdog off, only VBUS presence raises the interrupt line, ADC on and
// continuous, no high-voltage adapter requests or input detection, forward PFM off, external input
// limit off, battery discharge sensing on with the ship FET present, JEITA settings, thermistor
// thresholds 5/55/60/-10 degrees C, input current limit 500 mA. False when any transfer failed (the
// remaining steps are still tried).
bool bq25798_set_cfg(ZeliHalI2cBusHandle* handle);
// ADC on (continuous conversion) or off.
bool bq25798_adc_enable(ZeliHalI2cBusHandle* handle, bool enabled);
bool bq25798_get_charger_status(ZeliHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(ZeliHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
// Reads (and so clears) the interrupt flags.
bool bq25798_get_charger_irq_flags(ZeliHalI2cBusHandle* handle, uint32_t* flags);
bool bq25798_get_adc_values(ZeliHalI2cBusHandle* handle, Bq25798AdcValues* values);
// In 10 mA steps (truncated); at most 3300 mA.
bool bq25798_set_input_current_limit(ZeliHalI2cBusHandle* handle, uint32_t value_ma);
// In 10 mA steps (truncated); at most 5000 mA.
bool bq25798_set_charge_current_limit(ZeliHalI2cBusHandle* handle, uint32_t value_ma);
// In 10 mV steps (truncated); at most 4200 mV.
bool bq25798_set_charge_voltage_limit(ZeliHalI2cBusHandle* handle, uint32_t value_mv);
bool bq25798_charge_enable(ZeliHalI2cBusHandle* handle, bool enabled);
// EN_CHG; false also when the read failed.
bool bq25798_is_charge_enabled(ZeliHalI2cBusHandle* handle);
// EN_CHG into `enabled`; returns whether the read worked.
bool bq25798_read_charge_enabled(ZeliHalI2cBusHandle* handle, bool* enabled);
// Commands the ship FET (acting without the added delay).
bool bq25798_power_switch(ZeliHalI2cBusHandle* handle, Bq25798PowerSwitch mode);
