// The clock's backup domain: oscillator, backup registers and a calendar on the virtual clock.

#include "periph_fixture.h"

#include "rtc_model.h"
#include "targets/host/kernel/kernel_scenario.h"

using RtcModel = DeviceFolderTest;

// Runs `body` on a task of a fresh kernel run, whose virtual time starts at zero.
static void in_run(std::function<void()> body) {
    Scenario scenario;
    TestTask task;
    // The task ends the run itself once `body` has returned, so any other exit value means the run
    // stopped for another reason; the scenario's report then says more.
    const KernExit exit = scenario.run([&] {
        task.create("clock", 5, [&] {
            body();
            kern_end_run(KernExitNone);
        });
    });
    EXPECT_EQ(exit, KernExitNone) << scenario.report;
}

// The order matters: selecting the oscillator before it is started, or starting the calendar
// without it, stops the host. Prescalers 127 and 255 divide by 128 * 256 = 32768, one calendar
// second per second of the 32.768 kHz oscillator.
static void start_clock() {
    rtc_model_start_lse(0);
    rtc_model_select_lse();
    rtc_model_start_calendar(127, 255);
}

TEST_F(RtcModel, MissingFileIsABackupDomainThatNeverHadPower) {
    EXPECT_FALSE(rtc_model_lse_is_on());
    EXPECT_FALSE(rtc_model_lse_is_selected());
    EXPECT_FALSE(rtc_model_calendar_is_running());
    for(uint32_t i = 0; i < RTC_MODEL_BACKUP_REGISTERS; i++) {
        EXPECT_EQ(rtc_model_read_backup(i), 0u) << i;
    }
}

TEST_F(RtcModel, StateGoesThroughToTheFileAndBackupDomainResetClearsIt) {
    start_clock();
    rtc_model_write_backup(0, 0x10F1);
    // Registers 0 and 31 are the two ends of the range; 32 is already refused.
    rtc_model_write_backup(31, 0xDEADBEEF);
    power_on();
    EXPECT_TRUE(rtc_model_lse_is_selected());
    EXPECT_TRUE(rtc_model_calendar_is_running());
    EXPECT_EQ(rtc_model_read_backup(0), 0x10F1u);
    EXPECT_EQ(rtc_model_read_backup(31), 0xDEADBEEFu);

    rtc_model_backup_domain_reset();
    power_on();
    EXPECT_FALSE(rtc_model_lse_is_on());
    EXPECT_FALSE(rtc_model_lse_is_selected());
    EXPECT_FALSE(rtc_model_calendar_is_running());
    EXPECT_EQ(rtc_model_read_backup(0), 0u);
    EXPECT_EQ(rtc_model_read_backup(31), 0u);
}

TEST_F(RtcModel, CalendarRunsOnVirtualTimeAndContinuesInTheNextRun) {
    start_clock();
    uint64_t after_first_run = 0;
    in_run([&] {
        rtc_model_set_seconds(1000);
        kern_task_delay(5000);
        EXPECT_EQ(rtc_model_get_seconds(), 1005u);
        // 5000 + 1999 = 6999 ms since the clock was set, so six whole seconds count and 1000
        // becomes 1006.
        kern_task_delay(1999); // not yet a whole second more
        after_first_run = rtc_model_get_seconds();
        EXPECT_EQ(after_first_run, 1006u);
    });
    // A new run restarts virtual time at zero; the clock neither jumps back nor loses what it counted.
    power_on();
    in_run([&] {
        EXPECT_EQ(rtc_model_get_seconds(), after_first_run);
        // Even if the 999 ms left from the first run carried over, 3999 ms would still give three
        // whole seconds.
        kern_task_delay(3000);
        EXPECT_EQ(rtc_model_get_seconds(), after_first_run + 3);
    });
}

TEST_F(RtcModel, PrescalersSetTheCalendarRate) {
    struct Case {
        uint32_t async_prescaler;
        uint32_t sync_prescaler;
        uint64_t seconds_after_4s;
    };
    // 64 * 256 = 16384 cycles per count runs twice as fast, 8 in 4 s; 128 * 512 = 65536 runs at
    // half speed, 2 in 4 s.
    for(const Case& c : {Case{127, 255, 4}, Case{63, 255, 8}, Case{127, 511, 2}}) {
        // The reset also turns the oscillator off, so each case repeats the whole start sequence.
        rtc_model_backup_domain_reset();
        rtc_model_start_lse(0);
        rtc_model_select_lse();
        rtc_model_start_calendar(c.async_prescaler, c.sync_prescaler);
        in_run([&] {
            rtc_model_set_seconds(0);
            kern_task_delay(4000);
            EXPECT_EQ(rtc_model_get_seconds(), c.seconds_after_4s)
                << c.async_prescaler << "/" << c.sync_prescaler;
        });
    }
}

// EXPECT_DEATH runs its statement in a child process, so no call here changes the state the next
// one sees.
TEST_F(RtcModel, MisuseIsReportedAndStopsTheHost) {
    EXPECT_DEATH(rtc_model_select_lse(), "before it was ready");
    EXPECT_DEATH(rtc_model_start_calendar(127, 255), "without the oscillator");
    EXPECT_DEATH(rtc_model_set_seconds(5), "while it was stopped");
    EXPECT_DEATH(rtc_model_read_backup(32), "no backup register 32");
    EXPECT_DEATH(rtc_model_start_lse(4), "drive strength 4");
    // With the oscillator selected, the next call gets past that check and fails on the prescaler,
    // 128 being one above the 127 used elsewhere.
    rtc_model_start_lse(0);
    rtc_model_select_lse();
    EXPECT_DEATH(rtc_model_start_calendar(128, 255), "out of range");
}

TEST_F(RtcModel, AFileOfAnotherKindIsAHostFailure) {
    write_file(RTC_MODEL_FILE, std::vector<uint8_t>(16, 0x42));
    // This runs outside EXPECT_DEATH and must survive; the bad file is refused at the first read.
    power_on();
    EXPECT_DEATH(rtc_model_read_backup(0), "is not a clock state file");
}
