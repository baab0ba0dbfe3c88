// Whole runs of the power side: a battery discharging through Normal, Low and Critical and recovering on a
// charger, and the calibration file on /bkp.

#include "cal_file.h"
#include "power_test.h"

namespace {

TEST(PowerScenario, DischargeThroughNormalLowCriticalThenCharge) {
    PowerRunOptions options;
    // 20 % of 20 mAh is 4 mAh, so a draw of 240 mA would empty it in one minute.
    options.scene.battery = "20";
    options.scene.capacity_mah = 20; // 20 % of it lasts well under a minute at the system's draw
    FirmwareRun run = power_run(
        [](Power* power) {
            PowerEvents events(power);
            std::vector<uint8_t> charges;
            PowerInfo info{};
            // Polls every 500 ms for up to ten minutes. The condition also gathers data: it notes
            // a charge whenever it differs from the last one noted, which gives the descent to
            // check afterwards.
            ASSERT_TRUE(wait_until(
                [&] {
                    power_get_info(power, &info);
                    // A voltage of zero means no reading has been taken yet. Noting the charge of
                    // such a snapshot would put a 0 in front of the real values and break the
                    // check that the charge does not rise.
                    if(info.voltage_battery > 0 && (charges.empty() || charges.back() != info.charge)) {
                        charges.push_back(info.charge);
                    }
                    return events.has(PowerEventBatteryCriticalStart);
                },
                600000, 500));
            const std::vector<PowerEventType> discharge = {
                PowerEventBatteryNormalStop, PowerEventBatteryLowStart, PowerEventBatteryLowStop,
                PowerEventBatteryCriticalStart};
            // The list of states holds no charge updates, although the next line shows that they
            // were received too.
            EXPECT_EQ(events.states(), discharge);
            EXPECT_TRUE(events.has(PowerEventChargeAmountUpdate));
            EXPECT_FALSE(events.has(PowerEventChargingStateUpdate));
            // Discharging, the displayed charge never goes up.
            for(size_t i = 1; i < charges.size(); i++) {
                EXPECT_LE(charges[i], charges[i - 1]) << i;
            }
            // Low turns into Critical at 1 % or less, so the last snapshot cannot show more than
            // that.
            EXPECT_LE(info.charge, 1);
            EXPECT_FALSE(info.is_charging);

            // A supply: charging makes the state Normal at the next update.
            events.events.clear();
            usb_pd_source_config()->pd = false;
            usb_pd_source_config()->rp_level = 3;
            usb_pd_source_attach();
            // The wait ends on the Start of Normal, which is published after the Stop of Critical,
            // so both are in the list when it is compared.
            ASSERT_TRUE(wait_until([&] { return events.has(PowerEventBatteryNormalStart); }, 5000));
            const std::vector<PowerEventType> recovered = {PowerEventBatteryCriticalStop,
                                                           PowerEventBatteryNormalStart};
            EXPECT_EQ(events.states(), recovered);
            EXPECT_TRUE(events.has(PowerEventUsbConnectionStateUpdate));
            EXPECT_TRUE(events.has(PowerEventChargingStateUpdate));
            power_get_info(power, &info);
            EXPECT_TRUE(info.is_charging);
            EXPECT_GT(info.current_battery, 0);
            // Charging, the displayed charge never goes down.
            uint8_t last = info.charge;
            // Sixty samples a second apart, each compared with the one before it. The check after
            // the loop makes sure that the charge really climbed, since a value stuck at 1 would
            // pass the comparisons.
            for(int i = 0; i < 60; i++) {
                zeli_delay_ms(1000);
                power_get_info(power, &info);
                EXPECT_GE(info.charge, last);
                last = info.charge;
            }
            EXPECT_GT(last, 1);
        },
        options);
    const size_t low = run.console.find(log_line('D', "Power", "Battery state transition: Normal -> Low"));
    ASSERT_NE(low, std::string::npos) << run.console;
    // The search starts at the previous hit, so the three transitions must appear in this order
    // and not merely somewhere in the log.
    const size_t critical =
        run.console.find(log_line('D', "Power", "Battery state transition: Low -> Critical"), low);
    ASSERT_NE(critical, std::string::npos);
    EXPECT_NE(
        run.console.find(log_line('D', "Power", "Battery state transition: Critical -> Normal"), critical),
        std::string::npos);
    EXPECT_FALSE(run.crashed);
}

// Gives each test its own temporary folder with a freshly made card image, and removes the folder
// with the image in it afterwards.
class PowerCalibrationTest : public testing::Test {
  protected:
    void SetUp() override {
        folder = make_temp_folder("power-scene");
        image = card_path(folder);
        std::string error;
        ASSERT_TRUE(card_make(image, CardLayout{}, &error)) << error;
    }
    void TearDown() override {
        remove_folder(folder);
    }
    std::string folder;
    std::string image;
};

TEST_F(PowerCalibrationTest, FileOnBackupReplacesTheBuiltInCurves) {
    // One band at any current: 3900 mV and above is full, 3800 mV is 0 %: a battery at 80 % (about
    // 3985 mV at rest under the system's draw) reads 100 % with it and about 80 % with the built-in curves.
    CalFile file;
    file.tolerance = 3;
    file.current_range = 2000;
    // Five points over 100 % are 25 % apart, so 3825 mV stands for 25 % and 3850 mV for 50 %.
    file.curves = {{3800, 3825, 3850, 3875, 3900}};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes; // empty: no file
        bool loaded;
        const char* error;
    };
    std::vector<uint8_t> truncated = cal_encode(file);
    // One missing byte is enough to leave the last curve incomplete.
    truncated.pop_back();
    std::vector<uint8_t> zero_points = cal_encode(file);
    // One curve was encoded, so clearing this byte takes the count of current points from one to
    // zero.
    zero_points[14] = 0;
    const Case cases[] = {
        {"valid", cal_encode(file), true, nullptr},
        {"missing", {}, false, "Failed to open file: /bkp/recovery/resources/power/factory.bat_cal"},
        {"truncated", truncated, false, "Incomplete curves: /bkp/recovery/resources/power/factory.bat_cal"},
        {"no curves", zero_points, false, "No current points: /bkp/recovery/resources/power/factory.bat_cal"},
    };
    for(const Case& c : cases) {
        std::string error;
        // The card is made anew for each case. Otherwise the file of an earlier case would still
        // be there, and "missing" would find it.
        ASSERT_TRUE(card_make(image, CardLayout{}, &error)) << error;
        if(!c.bytes.empty()) {
            ASSERT_TRUE(card_write_file(image, POWER_BAT_CAL_PATH, c.bytes));
        }
        PowerRunOptions options;
        options.device_folder = folder;
        FirmwareRun run = power_run(
            [&](Power* power) {
                PowerInfo info{};
                ASSERT_TRUE(wait_until(
                    [&] {
                        power_get_info(power, &info);
                        // The charge is zero until the first estimate, and a battery at 80 %
                        // cannot give zero afterwards, so any other value means the estimate is
                        // there.
                        return info.charge != 0;
                    },
                    5000));
                if(c.loaded) {
                    EXPECT_EQ(info.charge, 100) << c.name;
                } else {
                    // A rejected file must leave the built-in curves in use: 5 % either side of
                    // the real 80 %, far from the 100 % the file would give.
                    EXPECT_GE(info.charge, 75) << c.name;
                    EXPECT_LE(info.charge, 85) << c.name;
                }
            },
            options);
        if(c.loaded) {
            // The range from -2000 to 2000 mA over one curve gives a step of 4000 mA, and 100 %
            // over five points gives 20 %.
            EXPECT_TRUE(run.console_has(log_line(
                'I', "PowerSoc", "Loaded cal: -2000mA<=I<=2000mA, Istep=4000mA, %step=20%, tol=+/-3%")))
                << run.console;
        } else {
            EXPECT_FALSE(run.console_has("Loaded cal")) << c.name;
            EXPECT_TRUE(run.console_has(log_line('E', "PowerSoc", c.error))) << c.name << run.console;
        }
    }
}

} // namespace
