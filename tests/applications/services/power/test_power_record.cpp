// The operations of the record "power" that other services call: the event channel and the battery query.

#include "firmware_run.h"
#include "power.h"
#include "power_stand_in.h"

#include "core/record.h"

#include <gtest/gtest.h>

namespace {

FirmwareRun run_with_power(std::function<void()> body) {
    FirmwareRunOptions options;
    options.services.push_back(
        {power_stand_in_srv, "PowerSrv", "power_srv", 2048, PellinInternalApplicationFlagDefault});
    FirmwareRun r = firmware_run_service(std::move(body), options);
    EXPECT_TRUE(r.child_ok) << r.failure << "\n" << r.console;
    return r;
}

TEST(PowerRecord, BatteryQueryIsAnsweredByTheService) {
    for(bool present : {true, false}) {
        power_stand_in_battery_present = present;
        run_with_power([present] {
            Power* power = static_cast<Power*>(zeli_record_open(RECORD_POWER));
            EXPECT_EQ(power_is_battery_ready(power), present);
            zeli_record_close(RECORD_POWER);
        });
    }
    // The flag is a global that outlives the run, so it goes back to true for the tests that
    // follow.
    power_stand_in_battery_present = true;
}

TEST(PowerRecord, EventsReachEverySubscriber) {
    run_with_power([] {
        Power* power = static_cast<Power*>(zeli_record_open(RECORD_POWER));
        std::vector<PowerEventType> seen;
        ZeliPubSubSubscription* subscription = zeli_pubsub_subscribe(
            power_get_pubsub(power),
            [](const void* message, void* context) {
                // The vector travels through the context pointer because the callback captures
                // nothing; it has to outlive the subscription.
                static_cast<std::vector<PowerEventType>*>(context)->push_back(
                    static_cast<const PowerEvent*>(message)->type);
            },
            &seen);
        power_stand_in_publish(PowerEventBatteryLowStop);
        power_stand_in_publish(PowerEventBatteryCriticalStart);
        zeli_pubsub_unsubscribe(power_get_pubsub(power), subscription);
        // Published after the unsubscribe, so it must be missing from the two events expected
        // below.
        power_stand_in_publish(PowerEventShutdown);
        EXPECT_EQ(seen,
                  (std::vector<PowerEventType>{PowerEventBatteryLowStop, PowerEventBatteryCriticalStart}));
        zeli_record_close(RECORD_POWER);
    });
}

TEST(PowerRecord, NoRecordIsAFatalCheck) {
    // No power service is added to this run: the null argument alone has to trip the check.
    FirmwareRun r = firmware_run_service([] { power_get_pubsub(nullptr); });
    EXPECT_TRUE(r.crashed);
    EXPECT_TRUE(r.console_has("[CRASH][Test] zeli_check failed")) << r.console;
}

} // namespace
