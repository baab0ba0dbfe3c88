/*
 * Simulates one battery cell by integrating a set current over virtual time. There is no periodic
 * step: the elapsed interval is settled when the charge or a voltage is read, and before presence,
 * charge or current changes. Power-on copies presence, charge and temperature from the settings
 * into the running state, while capacity and resistance are read from the settings during the run.
 */
#include "battery_model.h"

#include "host_kernel.h"

#include <algorithm>

namespace {

// Open-circuit voltage at 0, 5, ... 100 %.
const double ocv_curve[21] = {3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755,
                              3801, 3845, 3884, 3924, 3974, 4020, 4056, 4076, 4094, 4173};

BatteryModelConfig defaults() {
    return BatteryModelConfig{true, 80.0, 2000.0, 120.0, 25.0};
}

BatteryModelConfig config = defaults();

struct State {
    bool present = true;
    double charge = 80.0;
    double current_ma = 0;
    double temperature_c = 25.0;
    uint64_t since_ns = 0;
};

State state;
void (*listener)(void*) = nullptr;
void* listener_context = nullptr;

// Setting the current does not call this, so a listener that responds by setting the current does
// not trigger itself.
void changed() {
    if(listener) {
        listener(listener_context);
    }
}

// Brings the charge state up to the current virtual time.
void advance() {
    const uint64_t now = kern_time_ns();
    if(now > state.since_ns && state.present && config.capacity_mah > 0) {
        // One hour is 3.6e12 ns. At 1000 mA and 2000 mAh, half an hour adds 1000 * 0.5 / 2000 *
        // 100 = 25 points.
        const double hours = (double)(now - state.since_ns) / 3.6e12;
        state.charge += state.current_ma * hours / config.capacity_mah * 100.0;
        state.charge = std::clamp(state.charge, 0.0, 100.0);
    }
    // Moved on even when nothing was integrated, so time without a battery is not charged later.
    state.since_ns = now;
}

} // namespace

BatteryModelConfig* battery_model_config(void) {
    return &config;
}

void battery_model_config_reset(void) {
    config = defaults();
}

void battery_model_power_on(void) {
    state = State{};
    state.present = config.present;
    state.charge = std::clamp(config.charge_percent, 0.0, 100.0);
    state.temperature_c = config.temperature_c;
    state.since_ns = kern_time_ns();
}

bool battery_model_present(void) {
    return state.present;
}

void battery_model_set_present(bool present) {
    // Settles the past interval under the old presence and current before either changes.
    advance();
    state.present = present;
    if(!present) {
        state.current_ma = 0;
    }
    changed();
}

double battery_model_charge_percent(void) {
    advance();
    return state.charge;
}

void battery_model_set_charge_percent(double percent) {
    advance();
    state.charge = std::clamp(percent, 0.0, 100.0);
    changed();
}

double battery_model_temperature_c(void) {
    return state.temperature_c;
}

void battery_model_set_temperature_c(double celsius) {
    state.temperature_c = celsius;
    changed();
}

void battery_model_set_change_listener(void (*l)(void* context), void* context) {
    listener = l;
    listener_context = context;
}

void battery_model_set_current_ma(double current_ma) {
    advance();
    state.current_ma = state.present ? current_ma : 0;
}

double battery_model_current_ma(void) {
    return state.current_ma;
}

double battery_model_ocv_at(double percent) {
    const double p = std::clamp(percent, 0.0, 100.0) / 5.0;
    // The cap at 19 keeps i + 1 inside the table: 100 % gives i = 19, f = 1 and 4173 mV. For 82 %,
    // p is 16.4, so 4020 + 36 * 0.4 = 4034.4 mV.
    const int i = std::min((int)p, 19);
    const double f = p - i;
    return ocv_curve[i] + (ocv_curve[i + 1] - ocv_curve[i]) * f;
}

double battery_model_ocv_mv(void) {
    advance();
    return state.present ? battery_model_ocv_at(state.charge) : 0;
}

double battery_model_voltage_mv(void) {
    advance();
    if(!state.present) {
        return 0;
    }
    // Milliamperes times ohms are millivolts: at 80 %, 1000 mA through 0.12 ohm gives 4020 + 120 =
    // 4140 mV.
    return battery_model_ocv_at(state.charge) + state.current_ma * battery_model_resistance_ohm();
}

double battery_model_resistance_ohm(void) {
    return config.resistance_mohm / 1000.0;
}
