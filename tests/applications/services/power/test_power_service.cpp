// The power service's rules: battery classification and charge limit, start-up on the charger, the
// requests of its record, battery presence, the smoothing of the readings and the charger's interrupt.

#include "power_test.h"

#include "core/memmgr.h"

namespace {

const char* state_name(PowerBatteryState s) {
    return power_battery_state_to_string(s);
}

TEST(PowerClassification, TransitionsAndTheirEvents) {
    struct Case {
        PowerBatteryState from;
        uint8_t charge;
        bool charging;
        PowerBatteryState to;
    };
    const PowerBatteryState N = PowerBatteryStateNormal, L = PowerBatteryStateLow,
                            C = PowerBatteryStateCritical;
    // The edges give the rule. Going down, Low starts at 11 % and Critical at 1 %; going up,
    // Critical ends at 9 % and Normal starts at 19 %. The gaps keep the state from flickering: a
    // battery that fell to 11 % stays Low up to 18 %. Charging means Normal at any charge, even 0
    // %. A jump may skip Low in either direction.
    const Case cases[] = {
        {N, 12, false, N}, {N, 11, false, L}, {N, 2, false, L},  {N, 1, false, C},  {N, 0, false, C},
        {L, 18, false, L}, {L, 19, false, N}, {L, 2, false, L},  {L, 1, false, C},  {C, 8, false, C},
        {C, 9, false, L},  {C, 18, false, L}, {C, 19, false, N}, {L, 5, true, N},   {C, 0, true, N},
        {N, 0, true, N},   {L, 11, false, L}, {C, 1, false, C},  {L, 100, true, N}, {N, 100, false, N},
    };
    FirmwareRun run = firmware_run_service([&] {
        // No service runs here. The function is called directly on a zeroed Power that has just
        // the event channel filled in, so no periodic update can change the state between two
        // cases.
        Power* power = static_cast<Power*>(memmgr_calloc(1, sizeof(Power)));
        power->event_pubsub = zeli_pubsub_alloc();
        PowerEvents events(power);
        for(const Case& c : cases) {
            power->battery_state = c.from;
            // Cleared per case, as the whole list is compared and a case without a transition
            // expects it empty.
            events.events.clear();
            power_process_battery_state(power, c.charge, c.charging);
            EXPECT_EQ(power->battery_state, c.to)
                << state_name(c.from) << " at " << (int)c.charge << (c.charging ? " charging" : "");
            std::vector<PowerEventType> expected;
            if(c.from != c.to) {
                // The old state's Stop first, then the new state's Start.
                expected = {(PowerEventType)(2 * c.from + 1), (PowerEventType)(2 * c.to)};
            }
            EXPECT_EQ(events.events, expected) << state_name(c.from) << " at " << (int)c.charge;
        }
    });
    ASSERT_TRUE(run.child_ok) << run.failure << run.console;
}

TEST(PowerClassification, BatteryStateNames) {
    EXPECT_STREQ(power_battery_state_to_string(PowerBatteryStateNormal), "Normal");
    EXPECT_STREQ(power_battery_state_to_string(PowerBatteryStateLow), "Low");
    EXPECT_STREQ(power_battery_state_to_string(PowerBatteryStateCritical), "Critical");
    // The three named states take the values 0 to 2, so 3 is the first value without a name.
    EXPECT_STREQ(power_battery_state_to_string((PowerBatteryState)3), "Unknown");
}

TEST(PowerChargeLimit, StopsAtTheLimitAndResumesTenBelow) {
    struct Case {
        int limit;
        uint8_t charge;
        bool enabled_before;
        bool enabled_after;
        const char* line; // debug line logged, null for none
    };
    // With a limit of 80 the charger goes off at 80 % and comes back at 70 %; at 71 % it stays
    // off, which keeps it from toggling around the limit. A limit of 100 or of 10 changes nothing
    // in either direction, and 11 is the lowest value here that takes effect.
    const Case cases[] = {
        {80, 80, true, false, "Charge limit exceeded"},
        {80, 95, true, false, "Charge limit exceeded"},
        {80, 79, true, true, nullptr},
        {80, 71, false, false, nullptr},
        {80, 70, false, true, "Discharge limit exceeded"},
        {100, 100, true, true, nullptr},
        {10, 50, true, true, nullptr},
        {10, 0, false, false, nullptr},
        {11, 11, true, false, "Charge limit exceeded"},
    };
    // One run per case, so that the console holds the lines of that case alone and a missing line
    // can be told from one logged earlier.
    for(const Case& c : cases) {
        FirmwareRunOptions options;
        // The lines looked for are logged at debug level.
        options.set_debug_flag = true;
        FirmwareRun run = firmware_run_service(
            [&] {
                // Zeroed and filled with just the three fields the decision depends on; the result
                // is read back from the same structure.
                Power* power = static_cast<Power*>(memmgr_calloc(1, sizeof(Power)));
                power->settings.charge_limit = c.limit;
                power->info.charge = c.charge;
                power->charger_enabled = c.enabled_before;
                power_limit_battery_charge(power);
                EXPECT_EQ(power->charger_enabled, c.enabled_after);
            },
            options);
        ASSERT_TRUE(run.child_ok) << "limit " << c.limit << " charge " << (int)c.charge << run.console;
        // A case without a line must log neither of the two messages, so the search uses the words
        // they share.
        const bool any = run.console_has("limit exceeded");
        EXPECT_EQ(any, c.line != nullptr) << "limit " << c.limit << " charge " << (int)c.charge;
        if(c.line) {
            EXPECT_TRUE(run.console_has(log_line('D', "Power", c.line)));
            // Switching the charger logs its new setting, which shows that the decision went
            // through the charger call and did not just change the field.
            EXPECT_TRUE(run.console_has(log_line(
                'D', "Power", std::string("Charger enable: ") + (c.enabled_after ? "true" : "false"))));
        }
    }
}

TEST(PowerService, StartUpConfiguresTheCharger) {
    FirmwareRun run = power_run([](Power* power) {
        EXPECT_TRUE(power_is_battery_ready(power));
        EXPECT_FALSE(power_is_usb_connected(power));
        // Charge current 1500 mA, charge voltage 4200 mV, the board's configuration on top of a reset.
        EXPECT_EQ(bq25798_model_reg16(0x03) & 0x1FF, 150);
        EXPECT_EQ(bq25798_model_reg16(0x01) & 0x7FF, 420);
        EXPECT_EQ(bq25798_model_reg(0x10) & 0x07, 0);
        EXPECT_EQ(bq25798_model_reg(0x28), 0xFE);
        EXPECT_EQ(bq25798_model_reg(0x2B), 0xFF);
        EXPECT_EQ(bq25798_model_reg(0x17), 0x72);
        EXPECT_EQ(bq25798_model_reg(0x18), 0x34);
        EXPECT_EQ(charger_input_limit_ma(), 500u);
        bool reset_first = false;
        // Looks at the first write to register 0x09 and stops there, since later writes to it may
        // carry other values. Without any such write the flag stays false and the check fails.
        for(const Bq25798ModelWrite& w : bq25798_model_writes()) {
            if(w.reg == 0x09) {
                reset_first = w.data == std::vector<uint8_t>{0x40};
                break;
            }
        }
        EXPECT_TRUE(reset_first);
    });
    const std::vector<std::string> expected = {
        log_line('I', "Power", "Configuring interrupt source"),
        log_line('I', "Power", "Initializing charger"),
        log_line('I', "bq25798", "ret: 1 pn: 3 rev: 1"),
        log_line('I', "Power", "Charger is ready"),
        log_line('I', "Power", "Battery is present"),
        log_line('I', "Power", "Running event loop"),
    };
    size_t at = 0;
    // Each search starts where the previous line was found, so the start-up steps must be logged
    // in this order; other lines may stand between them.
    for(const std::string& line : expected) {
        const size_t found = run.console.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << run.console;
        at = found;
    }
    // Without a card the built-in curves stay.
    EXPECT_TRUE(run.console_has(
        log_line('E', "PowerSoc", "Failed to open file: /bkp/recovery/resources/power/factory.bat_cal")));
}

TEST(PowerService, RequestsOfTheRecord) {
    PowerRunOptions options;
    options.scene.usb = "3A";
    options.scene.battery = "50";
    FirmwareRun run = power_run(
        [](Power* power) {
            EXPECT_TRUE(power_is_usb_connected(power));
            power_set_charge_current(power, 2000);
            // Read straight after the call with no delay: the request has reached the charger by
            // the time the call returns. 2000 mA is 200 steps of 10 mA.
            EXPECT_EQ(bq25798_model_reg16(0x03) & 0x1FF, 200);
            power_enable_charging(power, false);
            EXPECT_EQ(bq25798_model_reg(0x0F) & 0x20, 0);
            // The snapshot is refreshed about once a second, so a shorter wait could still return
            // the values from before the request.
            zeli_delay_ms(1500);
            PowerInfo info{};
            power_get_info(power, &info);
            EXPECT_FALSE(info.charge_enabled);
            EXPECT_FALSE(info.is_charging);
            // The current set earlier is still reported while charging is off; disabling does not
            // reset it.
            EXPECT_EQ(info.charge_ilim_battery, 2000u);
            power_enable_charging(power, true);
            EXPECT_EQ(bq25798_model_reg(0x0F) & 0x20, 0x20);
            // The charge limit request is taken and ignored.
            power_set_charge_limit(power, 80);
            zeli_delay_ms(1500);
            power_get_info(power, &info);
            // The limit still reads 100 after 80 was asked for, and the battery at 50 % goes on
            // charging.
            EXPECT_EQ(info.charge_level_limit, 100u);
            EXPECT_TRUE(info.charge_enabled);
            EXPECT_TRUE(info.is_charging);
            EXPECT_GT(info.current_battery, 0);
            EXPECT_GT(info.current_usb, 0u);
            // The reading may lie a little under the nominal 5 V.
            EXPECT_GT(info.voltage_usb, 4900.0f);
            EXPECT_EQ(info.debug.charger_status.chg_stat, Bq25798ChargerStatusChargeStatFast);
            EXPECT_TRUE(info.debug.charger_status.vbus_present);
        },
        options);
}

TEST(PowerService, BatteryPresenceAtStartAndLater) {
    PowerRunOptions options;
    options.scene.battery = "none";
    FirmwareRun run = power_run(
        [](Power* power) {
            EXPECT_FALSE(power_is_battery_ready(power));
            // Subscribed before the battery appears, so that the event cannot be missed.
            PowerEvents events(power);
            battery_model_set_present(true);
            ASSERT_TRUE(wait_until([&] { return events.has(PowerEventBatteryPresent); }, 3000));
            EXPECT_TRUE(power_is_battery_ready(power));
            // Starts a new list for the removal, apart from the events of the insertion.
            events.events.clear();
            battery_model_set_present(false);
            ASSERT_TRUE(wait_until([&] { return events.has(PowerEventBatteryNotPresent); }, 3000));
            EXPECT_FALSE(power_is_battery_ready(power));
        },
        options);
    const size_t start = run.console.find(log_line('I', "Power", "Battery is not present"));
    ASSERT_NE(start, std::string::npos) << run.console;
    const size_t ready = run.console.find(log_line('I', "Power", "Battery is ready"), start);
    ASSERT_NE(ready, std::string::npos) << run.console;
    // The search starts after "Battery is ready", so the same line logged at start-up does not
    // count and a second one is required.
    EXPECT_NE(run.console.find(log_line('I', "Power", "Battery is not present"), ready), std::string::npos);
}

TEST(PowerService, VoltageSmoothingAndSignedReadings) {
    PowerRunOptions options;
    options.scene.temperature_c = -20; // the die reads below zero
    options.scene.battery = "50";
    FirmwareRun run = power_run(
        [](Power* power) {
            PowerInfo info{};
            ASSERT_TRUE(wait_until(
                [&] {
                    // The voltage stays zero until the first update, so the condition catches the
                    // earliest reading, before later ones are averaged in.
                    power_get_info(power, &info);
                    return info.voltage_battery > 0;
                },
                3000));
            // The first reading is taken as it is.
            const float first = info.voltage_battery;
            EXPECT_NEAR(first, battery_model_voltage_mv(), 2.0);
            // Current out of the battery is negative: without a supply the system runs from it.
            EXPECT_LT(info.current_battery, -100);
            EXPECT_LT(info.temperature_charger, -10.0f);
            EXPECT_GT(info.temperature_battery, 60.0f); // a cold thermistor reads high
            // A step of the battery voltage moves the value by a tenth of the difference per second.
            battery_model_set_charge_percent(90);
            const float target = (float)battery_model_voltage_mv();
            zeli_delay_ms(1000);
            power_get_info(power, &info);
            // One update falls into the 1000 ms. If the first reading were 3700 mV and the target
            // 4000 mV, the value expected would be 3730 mV, with 3 mV either side for what the
            // battery does meanwhile.
            EXPECT_NEAR(info.voltage_battery, first + (target - first) * 0.1f, 3.0f);
        },
        options);
}

TEST(PowerService, TsHotFlagIsLoggedByItsMeaning) {
    FirmwareRun run = power_run([](Power* power) {
        PowerInfo info{};
        // The thermistor enters its hot zone; the flag is masked, so it waits for the next interrupt.
        battery_model_set_temperature_c(70);
        zeli_delay_ms(1500);
        power_get_info(power, &info);
        // The status in the snapshot is polled with the readings, so it shows the hot zone
        // although no interrupt has reported it.
        EXPECT_TRUE(info.debug.charger_status.ts_hot_stat);
        // A supply arrives: the interrupt's flag word carries the thermistor's flag with VBUS's.
        usb_pd_source_config()->pd = false;
        usb_pd_source_config()->rp_level = 3;
        usb_pd_source_attach();
        // Handling the charger's interrupt is what notices the supply, so once this holds the flag
        // word has been read as well.
        ASSERT_TRUE(wait_until([&] { return power_is_usb_connected(power); }, 3000));
        power_get_info(power, &info);
    });
    // The log is checked after the run has ended, when the console is complete. The hot flag and
    // the shutdown must not be mixed up, so the second message has to be absent.
    EXPECT_TRUE(run.console_has(log_line('D', "Power", "\tThermal hot"))) << run.console;
    EXPECT_FALSE(run.console_has("Thermal shutdown"));
    EXPECT_TRUE(run.console_has(log_line('D', "Power", "\tVbus present")));
}

} // namespace
