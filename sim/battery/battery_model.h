#pragma once
// A single-cell lithium-ion battery on the virtual clock: charge state, terminal voltage under a current,
// presence and temperature.
//
// The open-circuit voltage follows a fixed curve of the charge state (3026 mV empty ... 4173 mV full, the
// shape of a typical cell at rest); under a current I (mA, positive while charging) the terminal voltage
// is the open-circuit voltage plus I times the internal resistance. The charge state integrates the
// current over virtual time. The model does not decide the current: whoever drives the battery (the
// charger model) sets it, and the model integrates the current that was set since the last change.

#include <stdbool.h>
#include <stdint.h>

typedef struct {
    bool present;
    double charge_percent; // 0 ... 100
    double capacity_mah;
    double resistance_mohm;
    double temperature_c;
} BatteryModelConfig;

// The settings of the next power-on (host state, kept until changed); the defaults are a present battery at
// 80 %, 2000 mAh, 120 mOhm, 25 degrees C.
BatteryModelConfig* battery_model_config(void);
void battery_model_config_reset(void);

// A new power-on: the battery starts from the settings.
void battery_model_power_on(void);

bool battery_model_present(void);
// Inserts or removes the battery now.
void battery_model_set_present(bool present);
// Charge state in percent at the current virtual time.
double battery_model_charge_percent(void);
void battery_model_set_charge_percent(double percent);
double battery_model_temperature_c(void);
void battery_model_set_temperature_c(double celsius);
// The current through the cell from now on (mA, positive while charging).
void battery_model_set_current_ma(double current_ma);
double battery_model_current_ma(void);
// Open-circuit voltage at the current charge state, and the terminal voltage under the set current (mV).
double battery_model_ocv_mv(void);
double battery_model_voltage_mv(void);
// Called after a change made from outside (presence, charge state, temperature), so that the part that
// drives the battery can look again.
void battery_model_set_change_listener(void (*listener)(void* context), void* context);
// Open-circuit voltage of a charge state, and the internal resistance in ohms.
double battery_model_ocv_at(double percent);
double battery_model_resistance_ohm(void);
