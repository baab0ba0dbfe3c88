// A whole start-up of the image: banner, boot mode, services, hooks, and the crash paths.

#include "firmware_run.h"

#include "core/check.h"
#include "core/log.h"

#include <gtest/gtest.h>

TEST(Boot, FreshDevicePrintsBannerBootModeAndStartup) {
    FirmwareRunOptions options;
    options.time_limit_ms = 2000;
    FirmwareRun run = firmware_run(options);
    ASSERT_TRUE(run.child_ok) << run.failure;
    EXPECT_TRUE(run.console_has("[I][Pellin] \e[0m\r\n\tFirmware version:\t")) << run.console;
    EXPECT_TRUE(run.console_has("[I][Pellin] \e[0mBoot mode 0\r\n")) << run.console;
    EXPECT_TRUE(run.console_has("[I][SvcStartup] \e[0mStarting " + std::to_string(PELLIN_SERVICES_COUNT) +
                                " services\r\n"))
        << run.console;
    EXPECT_TRUE(run.console_has("[I][Pellin] \e[0mStartup complete\r\n")) << run.console;
    EXPECT_FALSE(run.console_has("Initialization successful")) << "the early log has no port yet";
}

TEST(Boot, CheckFailureInAServiceResetsOrHalts) {
    struct Case {
        bool debug;
        KernExit exit;
        const char* ending;
    };
    // A reset cuts off what the console's transmit FIFO still held, as on the device; a halted core lets
    // the transmitter finish.
    for(const Case& c : {Case{false, KernExitReset, "\r\nRebooting system"},
                         Case{true, KernExitHalt, "\r\nSystem halted. Connect debugger for more info\r\n"}}) {
        FirmwareRunOptions options;
        options.set_debug_flag = c.debug;
        FirmwareRun run = firmware_run_service([] { zeli_check(1 == 2); }, options);
        EXPECT_TRUE(run.child_ok) << run.failure;
        EXPECT_EQ(run.exit, c.exit);
        EXPECT_TRUE(run.crashed);
        EXPECT_TRUE(run.console_has("\r\n\e[0;31m[CRASH][Test] zeli_check failed\r\n\tr0 : 0"))
            << run.console;
        EXPECT_TRUE(run.console_has("\r\n\tlr : 0\r\n\tstack watermark: 8192\r\n\t     heap total: 2066920"))
            << run.console;
        EXPECT_TRUE(run.console_has(c.ending)) << run.console;
    }
}
