// The state-of-charge estimate with the built-in curves, and the calibration file loader against good and
// malformed files on a simulated card.

#include "cal_file.h"
#include "card_image.h"
#include "firmware_run.h"
#include "power_soc.h"
#include "storage_run.h"

#include "core/log.h"
#include "core/record.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Unpacks one curve independently of the estimator, to compare it with plain voltages. End points
// are stored as full 16-bit values, low byte first; the points between are signed 8-bit steps from
// the point before. In band 0, going from 2738 to 2849 mV is a step of 111. A gap such as 2832 to
// 2998 mV in band 5 is 166, too much for a signed byte, so it needs a full value.
std::vector<int> decode(const PowerBatCalibration* cal, int band) {
    std::vector<int> out;
    // The bands lie one after another and have the same packed size, so the start of a band is a
    // simple multiple.
    const uint8_t* p = cal->curves + band * power_curve_size(cal->percent_points);
    int v = 0;
    for(uint16_t i = 0; i < cal->percent_points; i++) {
        if(power_is_end_point(cal->percent_points, i)) {
            // Replaces the running value instead of adding to it; the steps that follow count from
            // here.
            v = p[0] | p[1] << 8;
            p += 2;
        } else {
            v += (int8_t)*p++;
        }
        out.push_back(v);
    }
    return out;
}

TEST(PowerSoc, BuiltInCurvesDecodeToTheirVoltages) {
    const PowerBatCalibration* cal = power_get_crude_calibration();
    EXPECT_EQ(cal->percent_points, 21);
    EXPECT_EQ(cal->current_points, 21);
    EXPECT_EQ(cal->current_range, 3000);
    EXPECT_EQ(cal->tolerance, 10);
    EXPECT_TRUE(cal->is_in_flash);
    const uint8_t first[7] = {0x53, 0x0A, 0xB2, 0x0A, 0x6F, 0x6B, 0x4E};
    EXPECT_EQ(std::vector<uint8_t>(cal->curves, cal->curves + 7), std::vector<uint8_t>(first, first + 7));
    // Every fifth band in full. Band 10 is the middle one, used at 0 mA; lower bands belong to
    // discharge currents and higher ones to charge currents.
    const std::pair<int, std::vector<int>> bands[] = {
        {0, {2643, 2738, 2849, 2956, 3034, 3094, 3141, 3190, 3239, 3288, 3336,
             3384, 3419, 3472, 3512, 3560, 3609, 3649, 3678, 3705, 3893}},
        {5, {2832, 2998, 3099, 3191, 3265, 3326, 3372, 3422, 3471, 3521, 3570,
             3619, 3662, 3709, 3750, 3802, 3852, 3892, 3916, 3937, 4063}},
        {10, {3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755,
              3801, 3845, 3884, 3924, 3974, 4020, 4056, 4076, 4094, 4173}},
        {15, {3227, 3498, 3568, 3617, 3664, 3708, 3744, 3779, 3814, 3853, 3892,
              3931, 3969, 3999, 4033, 4074, 4113, 4143, 4157, 4176, 4223}},
        {20, {3433, 3737, 3787, 3807, 3833, 3859, 3885, 3904, 3925, 3950, 3980,
              4008, 4032, 4053, 4077, 4104, 4133, 4151, 4160, 4182, 4213}},
    };
    for(const auto& [band, volts] : bands) {
        EXPECT_EQ(decode(cal, band), volts) << "band " << band;
    }
    // The bands between lie between the listed bands around them, point by point.
    for(int band = 1; band < 20; band++) {
        // Bands 5, 10 and 15 were already compared exactly above.
        if(band % 5 == 0) {
            continue;
        }
        // Integer division finds the listed neighbours: band 7 is checked between band 5 and band
        // 10.
        const std::vector<int> a = decode(cal, band / 5 * 5);
        const std::vector<int> here = decode(cal, band);
        const std::vector<int> b = decode(cal, band / 5 * 5 + 5);
        for(int i = 0; i < 21; i++) {
            // Minimum and maximum are taken per point because the curves can cross: the last point
            // falls from 4223 mV in band 15 to 4213 mV in band 20.
            EXPECT_GE(here[i], std::min(a[i], b[i])) << band << "/" << i;
            EXPECT_LE(here[i], std::max(a[i], b[i])) << band << "/" << i;
        }
    }
}

TEST(PowerSoc, EstimatesWithTheBuiltInCurves) {
    struct Case {
        int32_t mv;
        int32_t ma;
        uint8_t charge;
        const char* log; // part of the trace line, null for no check
    };
    // The range in brackets is the tolerance taken relative to the charge and cut to whole
    // numbers: with 10 %, 45 % gives 40 to 49 and 20 % gives 18 to 22. The nearest point wins:
    // 3783 mV is 18 mV from 3801 and 28 mV from 3755, so it reads 55 %, while 3773 mV reads 50 %.
    // Of the two cases at 150 mA, the positive current uses band 11 and the negative one stays on
    // band 10.
    const Case cases[] = {
        {3755, 0, 50, "3755mV, 0mA => 50% (45%..55%), Ibkt=10, "},
        {4173, 0, 100, "Ibkt=10, \xCE\x94mV=0"},
        {3000, 0, 0, "3000mV, 0mA => 0%"},
        // Midway between 50 % (3755) and 55 % (3801): the lower point wins.
        {3778, 0, 50, "\xCE\x94mV=23"},
        // +1 mA is not charging: no compensation; +2 mA takes 10 mV off.
        {3783, 1, 55, "3783mV, 1mA => 55%"},
        {3783, 2, 50, "3773mV, 2mA => 50%"},
        // Bands: -3200 mA is below the first curve, -3100 mA rounds to it, +-150 mA round away from zero.
        {3000, -3200, 20, "Ibkt=0 (out of range), "},
        {3000, -3100, 20, "-3100mA => 20% (18%..22%), Ibkt=0, "},
        {3755, 150, 45, "3745mV, 150mA => 45% (40%..49%), Ibkt=11, "},
        {3755, -150, 50, "Ibkt=10, "},
        // Far outside any band or voltage the estimate stays on the outermost curve.
        {INT32_MAX, INT32_MAX, 100, "Ibkt=20 (out of range)"},
        {INT32_MIN + 20, INT32_MIN, 0, "Ibkt=0 (out of range)"},
    };
    FirmwareRun run = firmware_run_service([&] {
        // The lines compared below are trace lines, so the level has to be raised before the first
        // estimate.
        zeli_log_set_level(ZeliLogLevelTrace);
        for(const Case& c : cases) {
            EXPECT_EQ(power_get_battery_charge(power_get_crude_calibration(), c.mv, c.ma), c.charge)
                << c.mv << " mV " << c.ma << " mA";
        }
    });
    ASSERT_TRUE(run.child_ok) << run.failure << run.console;
    for(const Case& c : cases) {
        if(c.log) {
            EXPECT_TRUE(run.console_has(c.log)) << c.log << "\n" << run.console;
        }
    }
    // A negative band would point in front of the first curve. Currents below the range must be
    // moved to band 0 before the index is used.
    EXPECT_FALSE(run.console_has("Ibkt=-")) << run.console;
}

// Gives each test a new card image in its own temporary folder, which is removed with all its
// content at the end.
class CalLoaderTest : public testing::Test {
  protected:
    void SetUp() override {
        folder = make_temp_folder("power-cal");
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

TEST_F(CalLoaderTest, GoodAndMalformedFiles) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message; // the loader's error with the file's path, null when it loads
    };
    std::vector<Case> cases;
    const std::vector<uint8_t> good = cal_encode(cal_flat());
    {
        std::vector<uint8_t> trailing = good;
        // Extra bytes behind the curves are accepted and ignored; the file still has to load as if
        // they were not there.
        trailing.insert(trailing.end(), 100, 0xEE);
        cases.push_back({"trailing", trailing, nullptr});
    }
    cases.push_back({"empty", {}, "Incomplete header: %s"});
    cases.push_back(
        {"short", std::vector<uint8_t>(good.begin(), good.begin() + 15), "Incomplete header: %s"});
    {
        CalFile f = cal_flat();
        f.signature = "vskbcaL";
        cases.push_back({"signature", cal_encode(f), "Signature mismatch: %s"});
    }
    {
        CalFile f = cal_flat();
        f.version = 1;
        cases.push_back({"version", cal_encode(f), "Unsupported version: %s declares 1, we only support 0"});
    }
    {
        CalFile f = cal_flat();
        // Three points a curve are refused here, while the five of the good file are enough.
        f.curves = {{3000, 3100, 3200}, {3000, 3100, 3200}};
        cases.push_back({"three_points", cal_encode(f), "Too few percent points: %s declares 3"});
    }
    {
        CalFile f;
        // Both counts are zero, and the message names the percent points: that count is checked
        // first.
        f.percent_points = 0;
        f.current_points = 0;
        cases.push_back({"no_points", cal_encode(f), "Too few percent points: %s declares 0"});
    }
    {
        CalFile f = cal_flat();
        f.current_points = 0;
        cases.push_back({"no_curves", cal_encode(f), "No current points: %s"});
    }
    {
        CalFile f = cal_flat();
        f.current_range = 0;
        cases.push_back({"zero_range", cal_encode(f), "Zero current range: %s"});
    }
    {
        // The header is intact and announces more than the file holds, so the lack shows up when
        // the curves are read.
        const std::vector<uint8_t> cut(good.begin(), good.end() - 4);
        cases.push_back({"truncated", cut, "Incomplete curves: %s"});
    }
    {
        // Counts far beyond what the file holds (and what the heap could give).
        CalFile f = cal_flat();
        // 65534 curves of 65538 bytes each come to 4294967292 bytes, four below the range of 32
        // bits, so adding the size of a header would pass it. The expected message also shows that
        // the file's length is compared before the limit on the size of the curves.
        f.percent_points = 0xFFFE;
        f.current_points = 0xFFFE;
        cases.push_back({"impossible", cal_encode(f), "Incomplete curves: %s"});
    }
    {
        // As large as it says, but more than a calibration may bring.
        CalFile f;
        f.percent_points = 1000;
        f.current_points = 100;
        std::vector<uint8_t> big = cal_encode(f);
        // 1000 points take 1004 bytes, as four end points need a second byte; 100 curves make
        // 100400 bytes. With this filler the file really is as long as its header says, which
        // leaves the size limit as the reason to refuse it.
        big.insert(big.end(), 1004 * 100, 0);
        cases.push_back({"oversized", big, "Curves too large: %s declares 100400 bytes"});
    }
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for(const Case& c : cases) {
        files.push_back({std::string("/bkp/cal/") + c.name + ".bat_cal", c.bytes});
    }
    // Written to the image before the firmware starts, as the run mounts this same card.
    ASSERT_TRUE(card_write_files(image, files));

    StorageRunOptions options;
    options.device_folder = folder;
    FirmwareRun run = storage_run(
        [&](Storage*) {
            // Taken before the first load. Comparing it at the end catches a load that opened the
            // storage record and returned without closing it, including the early returns of the
            // malformed files.
            const uint16_t holders = zeli_record_get_holders_count(RECORD_STORAGE);
            for(const Case& c : cases) {
                const std::string path = std::string("/bkp/cal/") + c.name + ".bat_cal";
                PowerBatCalibration* cal = power_load_bat_calibration(path.c_str());
                // A case without a message must load and one with a message must return null.
                EXPECT_EQ(cal != nullptr, c.message == nullptr) << c.name;
                if(cal) {
                    EXPECT_FALSE(cal->is_in_flash);
                    EXPECT_EQ(cal->percent_points, 5);
                    EXPECT_EQ(cal->current_points, 3);
                    // The file's flat curve, not the built-in one: 3210 mV is 50 % at any current.
                    EXPECT_EQ(power_get_battery_charge(cal, 3210, 0), 50);
                    EXPECT_EQ(power_get_battery_charge(cal, 3210, -900), 50);
                    // A charging current takes 10 mV off first, so 3380 mV is what meets the
                    // curve, and that still has to read as full.
                    EXPECT_EQ(power_get_battery_charge(cal, 3390, 900), 100);
                    // A loaded calibration belongs to the caller, unlike the built-in one, which
                    // is marked as lying in flash.
                    power_free_bat_calibration(cal);
                }
            }
            EXPECT_EQ(power_load_bat_calibration("/bkp/cal/missing.bat_cal"), nullptr);
            // The storage record and the files are released every time.
            EXPECT_EQ(zeli_record_get_holders_count(RECORD_STORAGE), holders);
        },
        options);
    ASSERT_TRUE(run.child_ok) << run.failure << run.console;
    for(const Case& c : cases) {
        if(!c.message) {
            continue;
        }
        char text[200];
        const std::string path = std::string("/bkp/cal/") + c.name + ".bat_cal";
        // The message doubles as the format, with the path of the case taking the place of its %s.
        snprintf(text, sizeof(text), c.message, path.c_str());
        // The whole line is matched, from the tag to the line end, so a message with more text
        // after it would not pass.
        EXPECT_TRUE(run.console_has(std::string("[E][PowerSoc] \e[0m") + text + "\r\n"))
            << text << run.console;
    }
    EXPECT_TRUE(run.console_has("[E][PowerSoc] \e[0mFailed to open file: /bkp/cal/missing.bat_cal\r\n"));
    // The range of 2000 mA over three curves gives 666 mA once the fraction is dropped, and 100 %
    // over five points gives 20 %.
    EXPECT_TRUE(run.console_has("[I][PowerSoc] \e[0mLoaded cal: -1000mA<=I<=1000mA, Istep=666mA, %step=20%, "
                                "tol=+/-5%\r\n"))
        << run.console;
    size_t loaded = 0;
    for(size_t at = run.console.find("Loaded cal"); at != std::string::npos;
        at = run.console.find("Loaded cal", at + 1)) {
        loaded++;
    }
    // One case of the table loads, so a second line would mean that a malformed file was accepted.
    EXPECT_EQ(loaded, 1u);
}

} // namespace
