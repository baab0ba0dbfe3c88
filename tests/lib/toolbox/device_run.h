#pragma once
// Runs a test body on a ZeliThread of a fresh boot (the heap, the log and the checks are the device's, over
// the image or the test port, whichever the test links), and the expectations about how that run ended.

#include "test_run.h"
#include "host_kernel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

// Runs `body` and expects it to end cleanly; returns the console output. `debug` raises the log level
// to Debug.
inline std::string run_on_device(std::function<void()> body, bool debug = false) {
    FirmwareRunOptions options;
    options.set_debug_flag = debug;
    FirmwareRun run = firmware_run_service(std::move(body), options);
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console << run.report;
    EXPECT_FALSE(run.crashed) << run.console;
    return run.console;
}

// Runs `body` and expects it to stop the system with a crash report carrying `message`.
inline void expect_crash(std::function<void()> body, const std::string& message = "zeli_check failed") {
    FirmwareRun run = firmware_run_service(std::move(body));
    EXPECT_TRUE(run.crashed) << run.console;
    EXPECT_TRUE(run.console_has("[CRASH][Test] " + message + "\r\n")) << run.console;
}

// Whether the console holds a log line with this level letter, tag and message.
inline bool has_log_line(const std::string& console, char level, const std::string& tag,
                         const std::string& message) {
    const std::string needle = std::string("[") + level + "][" + tag + "] \e[0m" + message + "\r\n";
    return console.find(needle) != std::string::npos;
}
