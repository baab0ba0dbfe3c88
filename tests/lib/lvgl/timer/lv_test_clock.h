#pragma once
// The library's time in tests: a counter the test moves, given to the library as its time source.

#include "lvgl.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <functional>

inline uint32_t test_clock_ms = 0;

inline uint32_t test_clock(void) {
    return test_clock_ms;
}

// Runs `body` on a fresh boot with the library started at `start_ms` of the test clock.
inline void run_with_clock(uint32_t start_ms, std::function<void()> body) {
    FirmwareRun r = firmware_run_service([start_ms, body = std::move(body)] {
        test_clock_ms = start_ms;
        lv_tick_set_cb(test_clock);
        lv_init();
        body();
    });
    EXPECT_TRUE(r.child_ok) << r.failure << r.console;
    EXPECT_FALSE(r.crashed) << r.console;
}
