#include "power_scene.h"

#include "battery_model.h"
#include "bq25798_model.h"
#include "fault_plan.h"
#include "usb_pd_source.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

void power_scene_power_on(const Bq25798ModelWiring* charger) {
    battery_model_power_on();
    usb_pd_source_power_on();
    bq25798_model_power_on(charger);
}

bool power_scene_set_battery(const char* text, std::string* error) {
    const std::string t = text ? text : "";
    BatteryModelConfig* battery = battery_model_config();
    if(t == "none") {
        battery->present = false;
        return true;
    }
    errno = 0;
    char* end = nullptr;
    const double percent = strtod(t.c_str(), &end);
    if(t.empty() || errno || *end || !std::isfinite(percent) || percent < 0 || percent > 100) {
        *error = "a battery is a charge from 0 to 100 (percent) or none";
        return false;
    }
    battery->present = true;
    battery->charge_percent = percent;
    return true;
}

bool power_scene_set_usb(const char* text, std::string* error) {
    return usb_pd_source_parse(text, usb_pd_source_config(), error);
}

void power_scene_reset(void) {
    battery_model_config_reset();
    usb_pd_source_config_reset();
    bq25798_model_config_reset();
}

namespace {

const FaultPlanEntry entries[] = {
    {"charger-absent", nullptr, "the charger does not answer on its bus at all",
     [](const char*, std::string*, void*) {
         bq25798_model_config()->absent = true;
         return true;
     },
     nullptr},
    {"charger-stops", "N", "the charger stops answering at its N-th bus transfer since power-on",
     [](const char* v, std::string* e, void*) {
         unsigned long long n = 0;
         if(!fault_plan_parse_uint(v, ~0ull, &n) || n == 0) {
             *e = "a transfer count from 1";
             return false;
         }
         bq25798_model_config()->stop_at_transfer = n;
         return true;
     },
     nullptr},
    {"pd-no-goodcrc", nullptr, "the USB source never acknowledges the device's PD messages",
     [](const char*, std::string*, void*) {
         usb_pd_source_config()->no_goodcrc = true;
         return true;
     },
     nullptr},
};

} // namespace

void power_scene_register_faults(void) {
    fault_plan_register(entries, sizeof(entries) / sizeof(entries[0]));
}
