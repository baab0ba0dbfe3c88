#pragma once
// Fixture of the power tests: the scene of a run (battery, USB source, charger faults), simulated boots with
// the storage service, the power service and a test body on a thread of its own, and helpers for the body.

#include "card_image.h"
#include "firmware_run.h"
#include "power_i.h"
#include "storage.h"

#include "battery_model.h"
#include "bq25798_model.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "fault_plan.h"
#include "power_scene.h"
#include "usb_pd_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

struct PowerScene {
    std::string battery = "80"; // percent, or "none"
    double capacity_mah = 2000;
    double temperature_c = 25;
    double system_load_ma = 300;
    std::string usb = "none";
    std::string faults; // a fault plan, empty for none
    std::function<void(UsbPdSourceConfig*)> source;
};

// Sets the scene of the next runs (host state, inherited by the run's child process).
inline void power_scene_apply(const PowerScene& scene) {
    power_scene_reset();
    power_scene_register_faults();
    std::string error;
    ASSERT_TRUE(power_scene_set_battery(scene.battery.c_str(), &error)) << error;
    ASSERT_TRUE(power_scene_set_usb(scene.usb.c_str(), &error)) << error;
    battery_model_config()->capacity_mah = scene.capacity_mah;
    battery_model_config()->temperature_c = scene.temperature_c;
    bq25798_model_config()->system_load_ma = scene.system_load_ma;
    if(!scene.faults.empty()) {
        ASSERT_TRUE(fault_plan_apply(scene.faults.c_str(), &error)) << error;
    }
    if(scene.source) {
        scene.source(usb_pd_source_config());
    }
}

struct PowerRunOptions {
    PowerScene scene;
    std::string device_folder; // empty: a fresh folder without a card
    bool debug = true;         // debug level logging
    bool trace = false;        // trace level logging from the start of the body
    uint64_t time_limit_ms = 600000;
};

namespace power_run_detail {
inline std::function<void(Power*)>& body() {
    static std::function<void(Power*)> stored;
    return stored;
}
inline bool& trace() {
    static bool stored = false;
    return stored;
}
inline int32_t test_service(void*) {
    Power* power = static_cast<Power*>(zeli_record_open(RECORD_POWER));
    if(trace()) {
        zeli_log_set_level(ZeliLogLevelTrace);
    }
    body()(power);
    zeli_record_close(RECORD_POWER);
    firmware_run_finish();
}
} // namespace power_run_detail

// One boot with the storage service, the power service and `body` (on a thread of its own, once "power"
// exists).
inline FirmwareRun power_run(std::function<void(Power*)> body, const PowerRunOptions& options = {}) {
    power_scene_apply(options.scene);
    power_run_detail::body() = std::move(body);
    power_run_detail::trace() = options.trace;
    FirmwareRunOptions run;
    run.device_folder = options.device_folder;
    run.time_limit_ms = options.time_limit_ms;
    run.set_debug_flag = options.debug;
    run.custom_tables = true;
    run.services = {
        {storage_srv, "StorageSrv", "storage", 8192, PellinInternalApplicationFlagDefault},
        {power_srv_app, "PowerSrv", "power_srv", 2048, PellinInternalApplicationFlagDefault},
        {power_run_detail::test_service, "Test", "test", 8192, PellinInternalApplicationFlagDefault},
    };
    FirmwareRun result = firmware_run(run);
    EXPECT_TRUE(result.child_ok) << result.failure << "\n" << result.console;
    return result;
}

// Waits on the virtual clock until `done` holds, for at most `ms`.
inline bool wait_until(const std::function<bool()>& done, uint32_t ms, uint32_t step_ms = 20) {
    for(uint32_t waited = 0; !done(); waited += step_ms) {
        if(waited >= ms) {
            return false;
        }
        zeli_delay_ms(step_ms);
    }
    return true;
}

// The events of the power channel while alive (recorded on the power service's thread).
class PowerEvents {
  public:
    explicit PowerEvents(Power* power) : power_(power) {
        subscription_ = zeli_pubsub_subscribe(power_get_pubsub(power), on_event, this);
    }
    ~PowerEvents() {
        zeli_pubsub_unsubscribe(power_get_pubsub(power_), subscription_);
    }
    bool has(PowerEventType type) const {
        return std::find(events.begin(), events.end(), type) != events.end();
    }
    // The battery state events only (Start/Stop of Normal, Low, Critical).
    std::vector<PowerEventType> states() const {
        std::vector<PowerEventType> out;
        for(PowerEventType e : events) {
            if(e <= PowerEventBatteryCriticalStop) {
                out.push_back(e);
            }
        }
        return out;
    }
    std::vector<PowerEventType> events;

  private:
    static void on_event(const void* message, void* context) {
        static_cast<PowerEvents*>(context)->events.push_back(static_cast<const PowerEvent*>(message)->type);
    }
    Power* power_;
    ZeliPubSubSubscription* subscription_;
};

// The input current limit the charger holds now, in mA.
inline uint32_t charger_input_limit_ma() {
    return (bq25798_model_reg16(0x06) & 0x1FF) * 10u;
}

// Values written to the charger's input current limit since power-on, in mA, in order.
inline std::vector<uint32_t> charger_input_limit_writes() {
    std::vector<uint32_t> out;
    for(const Bq25798ModelWrite& w : bq25798_model_writes()) {
        if(w.reg == 0x06 && w.data.size() == 2) {
            out.push_back(((w.data[0] << 8 | w.data[1]) & 0x1FF) * 10u);
        }
    }
    return out;
}

// Occurrences of `text` in the console.
inline size_t count_of(const std::string& console, const std::string& text) {
    size_t n = 0;
    for(size_t at = console.find(text); at != std::string::npos; at = console.find(text, at + text.size())) {
        n++;
    }
    return n;
}

// A console line with the given level and tag and exactly this message.
inline std::string log_line(char level, const char* tag, const std::string& message) {
    return std::string("[") + level + "][" + tag + "] \e[0m" + message + "\r\n";
}
