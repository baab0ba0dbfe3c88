// The real-time clock: first start, the date across runs, and the calendar arithmetic.

#include "device_files.h"

#include "core/kernel.h"
#include "device.h"
#include "rtc_model.h"
#include "zeli_hal_rtc.h"

namespace {

// Field order is year first, unlike ZeliHalRtcDateTime, whose initializers below start with the
// hour, so the two cannot share a positional list. The weekday counts from Monday as 1: 1 January
// 2026, a Thursday, is 4, and 15 June 2030, a Saturday, is 6.
struct Expected {
    uint16_t year;
    uint8_t month, day, hour, minute, second, weekday;
};

// Reads the clock at the moment of the call, so it has to run inside a firmware run. Each field
// has its own EXPECT, so one wrong date reports all differing fields; `what` tells apart several
// calls in one test.
void expect_datetime(const Expected& e, const char* what = "") {
    ZeliHalRtcDateTime dt{};
    zeli_hal_rtc_get_datetime(&dt);
    EXPECT_EQ(dt.year, e.year) << what;
    EXPECT_EQ(dt.month, e.month) << what;
    EXPECT_EQ(dt.day, e.day) << what;
    EXPECT_EQ(dt.hour, e.hour) << what;
    EXPECT_EQ(dt.minute, e.minute) << what;
    EXPECT_EQ(dt.second, e.second) << what;
    EXPECT_EQ(dt.weekday, e.weekday) << what;
}

// The backup domain as a power-on finds it in `folder`, for the test's own process between runs.
void open_backup_domain(const std::string& folder) {
    // The folder has to be set first, because the power-on takes the backup domain from it.
    hostdev_set_folder(folder.c_str());
    rtc_model_power_on();
}

} // namespace

using Rtc = DeviceRunTest;

TEST_F(Rtc, FirstStartSetsTheMarkerAndTheDefaultDateAndTheClockRuns) {
    FirmwareRun run = run_service([] {
        EXPECT_EQ(rtc_model_read_backup(0), 0x10F1u);
        expect_datetime({2026, 1, 1, 0, 0, 0, 4});
        // The same moment as seconds since 1970 with no zone offset: 20454 days * 86400 =
        // 1767225600.
        EXPECT_EQ(zeli_hal_rtc_get_timestamp(), 1767225600u);
        // 61 seconds rather than a few, so that the seconds must carry into the minute: 00:00:00
        // becomes 00:01:01.
        zeli_delay_ms(61000);
        expect_datetime({2026, 1, 1, 0, 1, 1, 4});
    });
    EXPECT_TRUE(run.console_has("[I][ZeliHalRtc] \e[0mInit OK\r\n")) << run.console;
}

TEST_F(Rtc, TheDateSurvivesARunAndALostMarkerResetsIt) {
    run_service([] {
        // The weekday is not given and is therefore zero. The read-back expects 6, so setting the
        // date has to derive the weekday from it.
        const ZeliHalRtcDateTime dt = {
            .hour = 10, .minute = 20, .second = 30, .day = 15, .month = 6, .year = 2030};
        zeli_hal_rtc_set_datetime(&dt);
        expect_datetime({2030, 6, 15, 10, 20, 30, 6});
    });
    // The same second is expected again: the time between two runs does not count for the clock.
    run_service([] { expect_datetime({2030, 6, 15, 10, 20, 30, 6}, "next run"); });

    open_backup_domain(folder);
    // Only the marker word is cleared, after the power-on and before the next run. The date of
    // 2030 is not touched here, so its loss in that run comes from the missing marker.
    rtc_model_write_backup(0, 0);
    run_service([] {
        expect_datetime({2026, 1, 1, 0, 0, 0, 4}, "after the marker was lost");
        EXPECT_EQ(rtc_model_read_backup(0), 0x10F1u);
    });
}

TEST_F(Rtc, AClockNotOnTheOscillatorGetsAFreshBackupDomain) {
    // Registers left over without the oscillator selected, as after the oscillator failed: the start
    // resets the backup domain, so even a marker found there does not keep the old date.
    open_backup_domain(folder);
    rtc_model_write_backup(0, 0x10F1);
    // A second word that the start does not use as its marker. It shows whether the whole domain
    // was reset: 0x1234 has to be 0 afterwards, while word 0 holds the marker again.
    rtc_model_write_backup(5, 0x1234);
    // The precondition of the test, hence ASSERT: with the oscillator already selected, the run
    // would keep the domain and the checks below would say nothing about the reset.
    ASSERT_FALSE(rtc_model_lse_is_selected());
    run_service([] { expect_datetime({2026, 1, 1, 0, 0, 0, 4}); });

    // Power on again to look at what the run left behind; the values read before the run are out
    // of date.
    open_backup_domain(folder);
    EXPECT_TRUE(rtc_model_lse_is_selected());
    EXPECT_TRUE(rtc_model_calendar_is_running());
    EXPECT_EQ(rtc_model_read_backup(0), 0x10F1u);
    EXPECT_EQ(rtc_model_read_backup(5), 0u);
}

TEST_F(Rtc, AnImpossibleDateIsACheckFailure) {
    FirmwareRun run = run_service([] {
        // 2028 is a leap year, so February has 29 days and the 30th is still one too many.
        const ZeliHalRtcDateTime dt = {
            .hour = 0, .minute = 0, .second = 0, .day = 30, .month = 2, .year = 2028};
        zeli_hal_rtc_set_datetime(&dt);
    });
    EXPECT_TRUE(run.crashed);
    EXPECT_TRUE(run.console_has("[CRASH][Test] zeli_check failed")) << run.console;
}

// The rows take in both ends of the clock's range, 2000 and 2099, and a leap day. The last second
// of 2099 is 4102444799, above the signed 32-bit limit of 2147483647, so the conversion has to
// stay unsigned throughout.
TEST(RtcCalendar, DatesAndTimestampsConvertBothWays) {
    struct Case {
        ZeliHalRtcDateTime dt;
        uint32_t timestamp;
        // Kept outside `dt`, because the conversion to a timestamp gets no weekday and only the
        // way back has to produce one.
        uint8_t weekday;
    };
    const Case cases[] = {
        {{.hour = 0, .minute = 0, .second = 0, .day = 1, .month = 1, .year = 2000}, 946684800u, 6},
        {{.hour = 0, .minute = 0, .second = 0, .day = 1, .month = 1, .year = 2026}, 1767225600u, 4},
        {{.hour = 12, .minute = 34, .second = 56, .day = 29, .month = 2, .year = 2024}, 1709210096u, 4},
        {{.hour = 23, .minute = 59, .second = 59, .day = 31, .month = 12, .year = 2099}, 4102444799u, 4},
        {{.hour = 10, .minute = 20, .second = 30, .day = 15, .month = 6, .year = 2030}, 1907749230u, 6},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(zeli_hal_rtc_datetime_to_timestamp(&c.dt), c.timestamp);
        // A new zeroed value for each row, so a field the conversion leaves out cannot pass with
        // the previous row's value.
        ZeliHalRtcDateTime back{};
        zeli_hal_rtc_timestamp_to_datetime(c.timestamp, &back);
        EXPECT_EQ(back.year, c.dt.year) << c.timestamp;
        EXPECT_EQ(back.month, c.dt.month) << c.timestamp;
        EXPECT_EQ(back.day, c.dt.day) << c.timestamp;
        EXPECT_EQ(back.hour, c.dt.hour) << c.timestamp;
        EXPECT_EQ(back.minute, c.dt.minute) << c.timestamp;
        EXPECT_EQ(back.second, c.dt.second) << c.timestamp;
        EXPECT_EQ(back.weekday, c.weekday) << c.timestamp;
    }
}

// Each refused row breaks one rule and is otherwise in range, so a missing check shows up as
// exactly one failing row. The accepted row has a weekday of zero, so validation must not demand a
// correct weekday. 1999 and 2100 are the first years outside the range.
TEST(RtcCalendar, OnlyRealDatesInTheClocksYearsAreValid) {
    struct Case {
        ZeliHalRtcDateTime dt;
        bool valid;
    };
    const Case cases[] = {
        {{.hour = 0, .minute = 0, .second = 0, .day = 29, .month = 2, .year = 2000},
         true}, // divisible by 400
        {{.hour = 0, .minute = 0, .second = 0, .day = 29, .month = 2, .year = 2025}, false},
        {{.hour = 0, .minute = 0, .second = 0, .day = 31, .month = 4, .year = 2026}, false},
        {{.hour = 0, .minute = 0, .second = 0, .day = 0, .month = 1, .year = 2026}, false},
        {{.hour = 0, .minute = 0, .second = 0, .day = 1, .month = 13, .year = 2026}, false},
        {{.hour = 24, .minute = 0, .second = 0, .day = 1, .month = 1, .year = 2026}, false},
        {{.hour = 0, .minute = 60, .second = 0, .day = 1, .month = 1, .year = 2026}, false},
        {{.hour = 0, .minute = 0, .second = 60, .day = 1, .month = 1, .year = 2026}, false},
        {{.hour = 0, .minute = 0, .second = 0, .day = 1, .month = 1, .year = 1999}, false},
        {{.hour = 0, .minute = 0, .second = 0, .day = 1, .month = 1, .year = 2100}, false},
    };
    for(const Case& c : cases) {
        // The fields are bytes, which a stream would print as characters, hence the casts to int.
        EXPECT_EQ(zeli_hal_rtc_validate_datetime(&c.dt), c.valid)
            << c.dt.year << "-" << (int)c.dt.month << "-" << (int)c.dt.day << " " << (int)c.dt.hour << ":"
            << (int)c.dt.minute << ":" << (int)c.dt.second;
    }
}
