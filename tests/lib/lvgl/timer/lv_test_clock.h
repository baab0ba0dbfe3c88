#pragma once
// The library's time in tests: a counter the test moves, given to the library as its time source.

#include "lvgl_test_run.h"

// Runs `body` on a fresh boot with the library started at `start_ms` of the test clock.
inline void run_with_clock(uint32_t start_ms, std::function<void()> body) {
    lvgl_test_run(std::move(body), start_ms);
}
