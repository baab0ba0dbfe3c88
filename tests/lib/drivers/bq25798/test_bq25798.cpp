// The charger driver against the simulated part: identification, the board's configuration, limits in
// their register units, flags cleared on read, signed measurements, bus failures reported as such, and
// the power switch.

#include "drivers/bq25798/bq25798.h"

#include "bq25798_model.h"
#include "core/kernel.h"
#include "firmware_run.h"
#include "power_scene.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Being at namespace scope, it can be used in lambdas that capture nothing.
ZeliHalI2cBusHandle* const bus = &zeli_hal_i2c_handle_power;

// Runs `body` with the bus held, in a boot whose charger has the given settings.
FirmwareRun with_bus(const std::function<void()>& body,
                     const std::function<void(Bq25798ModelConfig*)>& setup = nullptr) {
    // The order matters: the scene is reset first, then setup changes the charger's settings, and
    // only then does the run start with them.
    power_scene_reset();
    if(setup) {
        setup(bq25798_model_config());
    }
    // An ASSERT that fails in the body returns from the body only, so the bus is still released.
    // Capturing by reference works because the body is used during this call.
    FirmwareRun run = firmware_run_service([&] {
        zeli_hal_i2c_acquire(bus);
        body();
        zeli_hal_i2c_release(bus);
    });
    // Only the checks made inside the run are judged here. The exit reason and console stay in the
    // returned record for the caller.
    EXPECT_TRUE(run.child_ok) << run.failure << run.console;
    return run;
}

TEST(Bq25798, IdentifiesOnlyItsPartNumber) {
    struct Case {
        const char* name;
        std::function<void(Bq25798ModelConfig*)> setup;
        bool found;
        const char* line;
    };
    // The logged numbers are fields of one byte: 0x11 is 010 001 in binary, giving pn 2 and rev 1.
    // The second row reads the part successfully, ret 1, and still must be refused, while the
    // absent part fails at the read itself, ret 0.
    const Case cases[] = {
        {"BQ25798", nullptr, true, "ret: 1 pn: 3 rev: 1"},
        {"other part", [](Bq25798ModelConfig* c) { c->part_information = 0x11; }, false,
         "ret: 1 pn: 2 rev: 1"},
        {"absent", [](Bq25798ModelConfig* c) { c->absent = true; }, false, "ret: 0 pn: 0 rev: 0"},
    };
    for(const Case& c : cases) {
        FirmwareRun run = with_bus([&] { EXPECT_EQ(bq25798_init(bus), c.found) << c.name; }, c.setup);
        // Including the line end in the expected text keeps a longer revision number from matching
        // by its first digit.
        EXPECT_TRUE(run.console_has(std::string("[I][bq25798] \e[0m") + c.line + "\r\n")) << c.name;
    }
}

TEST(Bq25798, ConfigurationOfTheBoard) {
    with_bus([] {
        // Resetting first gives the checks below a known starting point, so a changed field can be
        // told from one that set_cfg left alone.
        ASSERT_TRUE(bq25798_reset(bus));
        EXPECT_EQ(bq25798_model_reg(0x10) & 0x07, 5); // watchdog back at 40 s
        ASSERT_TRUE(bq25798_set_cfg(bus));
        EXPECT_EQ(bq25798_model_reg(0x10) & 0x07, 0);
        EXPECT_EQ(bq25798_model_reg(0x10) & 0xF0, 0x80); // the other fields kept
        // Expected contents of the four consecutive registers from 0x28 to 0x2B.
        const uint8_t masks[4] = {0xFE, 0xFF, 0xFF, 0xFF};
        for(int i = 0; i < 4; i++) {
            EXPECT_EQ(bq25798_model_reg((uint8_t)(0x28 + i)), masks[i]) << i;
        }
        EXPECT_EQ(bq25798_model_reg(0x2E), 0x80);
        EXPECT_EQ(bq25798_model_reg(0x11), 0x00);
        EXPECT_EQ(bq25798_model_reg(0x12) & 0x10, 0x10);
        // The mask 0xA2 picks bits 7, 5 and 1; the result 0xA0 means the first two are set and the
        // last is clear.
        EXPECT_EQ(bq25798_model_reg(0x14) & 0xA2, 0xA0); // EN_EXTILIM off, EN_IBAT and SFET_PRESENT on
        EXPECT_EQ(bq25798_model_reg(0x14) & 0x04, 0x04); // EN_IINDPM kept
        EXPECT_EQ(bq25798_model_reg(0x17), 0x72);
        EXPECT_EQ(bq25798_model_reg(0x18), 0x34);
        // In units of 10 mA, so 50 stands for an input limit of 500 mA.
        EXPECT_EQ(bq25798_model_reg16(0x06), 50);
    });
}

TEST(Bq25798, LimitsInRegisterUnits) {
    with_bus([] {
        // One unit is 10 mA and the remainder is dropped: 505 becomes 50, not 51. Zero is written
        // as it is and not treated as an error.
        const std::pair<uint32_t, uint16_t> inputs[] = {{505, 50}, {3300, 330}, {500, 50}, {0, 0}};
        for(const auto& [ma, raw] : inputs) {
            EXPECT_TRUE(bq25798_set_input_current_limit(bus, ma));
            EXPECT_EQ(bq25798_model_reg16(0x06), raw) << ma;
        }
        EXPECT_TRUE(bq25798_set_charge_current_limit(bus, 1505));
        EXPECT_EQ(bq25798_model_reg16(0x03), 150);
        EXPECT_TRUE(bq25798_set_charge_current_limit(bus, 5000));
        EXPECT_EQ(bq25798_model_reg16(0x03), 500);
        // The voltage limit has the same scale in millivolts: 4200 / 10 = 420.
        EXPECT_TRUE(bq25798_set_charge_voltage_limit(bus, 4200));
        EXPECT_EQ(bq25798_model_reg16(0x01), 420);
        EXPECT_TRUE(bq25798_charge_enable(bus, false));
        EXPECT_EQ(bq25798_model_reg(0x0F), 0x82); // only EN_CHG changed
        EXPECT_FALSE(bq25798_is_charge_enabled(bus));
        EXPECT_TRUE(bq25798_charge_enable(bus, true));
        EXPECT_TRUE(bq25798_is_charge_enabled(bus));
    });
}

TEST(Bq25798, LimitAboveTheRangeIsABrokenInvariant) {
    power_scene_reset();
    FirmwareRun run = firmware_run_service([] {
        zeli_hal_i2c_acquire(bus);
        // One 10 mA step above 3300, which the previous test shows is accepted. The call is
        // expected not to return, hence no release of the bus after it.
        bq25798_set_input_current_limit(bus, 3310);
    });
    EXPECT_TRUE(run.crashed);
    EXPECT_TRUE(run.console_has("zeli_check failed")) << run.console;
}

TEST(Bq25798, FlagsAreReadOnceAndCleared) {
    with_bus([] {
        // Starts with all bits set, so a zero can only come from the driver. The first read clears
        // whatever was already pending and its value is not checked.
        uint32_t flags = 0xFFFFFFFF;
        ASSERT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
        bq25798_model_raise_flags(0x01000001); // bytes 01 00 00 01
        ASSERT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
        EXPECT_EQ(flags, 0x01000001u);
        // Nothing was raised since the last read, so a zero here shows that reading cleared the
        // flags.
        ASSERT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
        EXPECT_EQ(flags, 0u);
    });
}

TEST(Bq25798, MeasurementsWithTheirSigns) {
    struct Case {
        uint16_t ibus, ibat, tdie, ts;
        int16_t usb_i, bat_i;
        float die, ts_pct;
    };
    // Currents are two's complement in mA: 0xFF38 is 65336 - 65536 = -200. The die temperature
    // counts half degrees, so 0xFFEC is -20 and gives -10.0, and 0xFF01 is -255 and gives -127.5.
    // The battery sensor is a share of 1024: 512 gives 50 percent.
    const Case cases[] = {
        {0x0320, 0x01F4, 0x0064, 512, 800, 500, 50.0f, 50.0f},
        {0xFF38, 0xFE0C, 0xFFEC, 0, -200, -500, -10.0f, 0.0f},
        {0x0000, 0x8000, 0xFF01, 1024, 0, -32768, -127.5f, 100.0f},
    };
    with_bus([&] {
        ASSERT_TRUE(bq25798_adc_enable(bus, true));
        for(const Case& c : cases) {
            bq25798_model_set_adc_override(0x31, c.ibus);
            bq25798_model_set_adc_override(0x33, c.ibat);
            // The three voltages are the same in every row and are expected back unscaled, in
            // millivolts.
            bq25798_model_set_adc_override(0x35, 5123);
            bq25798_model_set_adc_override(0x3B, 3700);
            bq25798_model_set_adc_override(0x3D, 3800);
            bq25798_model_set_adc_override(0x3F, c.ts);
            bq25798_model_set_adc_override(0x41, c.tdie);
            Bq25798AdcValues v{};
            ASSERT_TRUE(bq25798_get_adc_values(bus, &v));
            EXPECT_EQ(v.usb_i, c.usb_i);
            EXPECT_EQ(v.bat_i, c.bat_i);
            EXPECT_EQ(v.usb_v, 5123);
            EXPECT_EQ(v.bat_v, 3700);
            EXPECT_EQ(v.sys_v, 3800);
            EXPECT_NEAR(v.temp_charger, c.die, 1e-4);
            EXPECT_NEAR(v.temp_bat_pct, c.ts_pct, 1e-3);
        }
    });
}

TEST(Bq25798, StatusAndFaultRegisters) {
    // Does not use with_bus, which resets the scene itself: the USB source has to be set between
    // the reset and the start of the run.
    power_scene_reset();
    std::string error;
    ASSERT_TRUE(power_scene_set_usb("3A", &error));
    FirmwareRun run = firmware_run_service([] {
        zeli_hal_i2c_acquire(bus);
        Bq25798ChargerStatus status{};
        ASSERT_TRUE(bq25798_get_charger_status(bus, &status));
        EXPECT_TRUE(status.vbus_present);
        EXPECT_TRUE(status.power_good);
        EXPECT_TRUE(status.vbat_present_stat);
        EXPECT_EQ(status.vbus_stat, Bq25798ChargerStatusVbusStatVbus);
        EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatFast);
        Bq25798ChargerFault fault{};
        // Set beforehand so that the check below proves the read overwrote the structure.
        fault.vbus_ovp = 1;
        ASSERT_TRUE(bq25798_get_charger_fault(bus, &fault));
        EXPECT_FALSE(fault.vbus_ovp);
        zeli_hal_i2c_release(bus);
    });
    EXPECT_TRUE(run.child_ok) << run.console;
}

TEST(Bq25798, FailedTransfersAreReported) {
    // The part stops answering right after its identification.
    const auto silent_after_one = [](Bq25798ModelConfig* c) { c->stop_at_transfer = 2; };
    // Every entry must return false to pass, whatever the kind of access behind it.
    const std::pair<const char*, std::function<bool()>> operations[] = {
        {"reset", [] { return bq25798_reset(bus); }},
        {"configuration", [] { return bq25798_set_cfg(bus); }},
        {"adc", [] { return bq25798_adc_enable(bus, true); }},
        {"input limit", [] { return bq25798_set_input_current_limit(bus, 1500); }},
        {"charge limit", [] { return bq25798_set_charge_current_limit(bus, 1500); }},
        {"voltage limit", [] { return bq25798_set_charge_voltage_limit(bus, 4200); }},
        {"charge enable", [] { return bq25798_charge_enable(bus, true); }},
        {"power switch", [] { return bq25798_power_switch(bus, Bq25798PowerOff); }},
        {"status",
         [] {
             Bq25798ChargerStatus s{};
             return bq25798_get_charger_status(bus, &s);
         }},
        {"adc values",
         [] {
             Bq25798AdcValues v{};
             return bq25798_get_adc_values(bus, &v);
         }},
        {"read enable",
         [] {
             bool enabled = true;
             const bool ok = bq25798_read_charge_enabled(bus, &enabled);
             // False only if the read fails and the output is also cleared. As enabled starts out
             // true, a driver that leaves it untouched on failure is caught.
             return ok || enabled;
         }},
    };
    with_bus(
        [&] {
            // Has to come first: it uses up the one transfer the part still answers, so every
            // operation after it meets a silent bus.
            EXPECT_TRUE(bq25798_init(bus));
            for(const auto& [name, operation] : operations) {
                EXPECT_FALSE(operation()) << name;
            }
        },
        silent_after_one);
}

TEST(Bq25798, PowerSwitchEndsTheRun) {
    // Power off and shutdown are different requests to the charger but end the run with the same
    // exit reason; only reset differs.
    const std::pair<Bq25798PowerSwitch, KernExit> cases[] = {
        {Bq25798PowerOff, KernExitPowerOff},
        {Bq25798PowerShutdown, KernExitPowerOff},
        {Bq25798PowerReset, KernExitReset},
    };
    for(const auto& [mode, exit] : cases) {
        power_scene_reset();
        FirmwareRun run = firmware_run_service([mode] {
            zeli_hal_i2c_acquire(bus);
            EXPECT_TRUE(bq25798_power_switch(bus, mode));
            zeli_hal_i2c_release(bus);
            // The switch call itself still returns true and the bus is released. The run is
            // expected to end during this wait, so the failure below is reached only if power
            // stays on.
            zeli_delay_ms(100);
            ADD_FAILURE() << "still running";
        });
        EXPECT_EQ(run.exit, exit) << mode;
        EXPECT_TRUE(run.child_ok);
    }
}

} // namespace
