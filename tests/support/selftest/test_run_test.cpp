// The test-facing behaviour of a run, whichever backend this binary links: where the body runs, how the end
// of the run and a crash reach the parent, what the console holds, and that every run starts afresh.

#include "test_run.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/thread.h"
#include "host_kernel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TestRun, BodyRunsAsTheTestServiceAndItsEndEndsTheRun) {
    FirmwareRun run = firmware_run_service([] {
        const ZeliThreadId self = zeli_thread_get_current_id();
        EXPECT_STREQ(zeli_thread_get_name(self), "Test");
        EXPECT_STREQ(zeli_thread_get_appid(self), "test");
        EXPECT_EQ(kern_task_priority(nullptr), (uint32_t)ZeliThreadPriorityNormal);
        EXPECT_LE(kern_task_stack_free_min(nullptr), 8192u);
        EXPECT_GT(kern_task_stack_free_min(nullptr), 4096u) << "the service has 8 KiB of stack";
        ZELI_LOG_I("Probe", "value %d", 7);
    });
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console << run.report;
    EXPECT_FALSE(run.crashed) << run.console;
    EXPECT_TRUE(run.console_has(" \e[0;32m[I][Probe] \e[0mvalue 7\r\n")) << run.console;
}

TEST(TestRun, FinishEndsTheRunWhereItIsCalled) {
    FirmwareRun run = firmware_run_service([] {
        ZELI_LOG_I("Probe", "before");
        firmware_run_finish();
    });
    EXPECT_TRUE(run.child_ok) << run.failure;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit);
    EXPECT_TRUE(run.console_has("[I][Probe] \e[0mbefore\r\n")) << run.console;
}

TEST(TestRun, EveryRunStartsFromFreshStaticMemory) {
    static int runs_seen = 0;
    for(int i = 0; i < 2; i++) {
        FirmwareRun run = firmware_run_service([] {
            runs_seen++;
            EXPECT_EQ(runs_seen, 1);
        });
        EXPECT_TRUE(run.child_ok) << "run " << i << ": " << run.failure;
    }
    EXPECT_EQ(runs_seen, 0) << "the body ran in the test's own process";
}

TEST(TestRun, CodeBeforeTheSchedulerRunsFirst) {
    static bool before = false;
    FirmwareRunOptions options;
    options.before_scheduler = [] {
        EXPECT_FALSE(kern_is_started());
        before = true;
    };
    FirmwareRun run = firmware_run_service([] { EXPECT_TRUE(before); }, options);
    EXPECT_TRUE(run.child_ok) << run.failure;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit);
}

TEST(TestRun, AssertionInsideTheChildFailsTheRun) {
    // The child prints this failure; the parent sees only that the run failed.
    FirmwareRun run = firmware_run_service([] { ADD_FAILURE() << "planted failure (expected)"; });
    EXPECT_FALSE(run.child_ok);
    EXPECT_NE(run.failure.find("an assertion failed"), std::string::npos) << run.failure;
    EXPECT_EQ(run.exit, KernExitNone) << "the body still ran to its end";
}

TEST(TestRun, CrashPrintsTheReportAndResets) {
    FirmwareRun run = firmware_run_service([] {
        zeli_check(1 + 1 == 3);
        ADD_FAILURE() << "the check went through";
    });
    EXPECT_TRUE(run.child_ok) << run.failure;
    EXPECT_TRUE(run.crashed) << run.console;
    EXPECT_EQ(run.exit, KernExitReset) << kern_exit_name(run.exit);
    const size_t report = run.console.find("\r\n\e[0;31m[CRASH][Test] zeli_check failed\r\n\tr0 : 0");
    ASSERT_NE(report, std::string::npos) << run.console;
    EXPECT_NE(run.console.find("\r\n\t     heap total: 2066920\r\n", report), std::string::npos)
        << run.console;
    // The image resets before its console port has sent the whole line.
    EXPECT_NE(run.console.find("\r\nRebooting system", report), std::string::npos) << run.console;
}

TEST(TestRun, TimeLimitEndsARunThatGoesOn) {
    FirmwareRunOptions options;
    options.time_limit_ms = 200;
    FirmwareRun run = firmware_run_service(
        [] {
            for(;;) {
                zeli_delay_tick(10);
            }
        },
        options);
    EXPECT_TRUE(run.child_ok) << run.failure;
    EXPECT_EQ(run.exit, KernExitTimeLimit) << kern_exit_name(run.exit);
    EXPECT_FALSE(run.crashed);
}

TEST(TestRun, LinesSplitTheConsoleAtLineEnds) {
    struct Case {
        const char* console;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\nb\r", {"a\nb\r"}},
    };
    for(const Case& c : cases) {
        FirmwareRun run;
        run.console = c.console;
        EXPECT_EQ(run.lines(), c.lines) << c.console;
    }
}

} // namespace
