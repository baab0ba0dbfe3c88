#pragma once
// Graphics-layer tests on the core runtime: a run of the test body in a fresh boot with the library
// started on a test clock, and an object's box as text.

#include "lvgl.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// The library's time in tests: a counter the test moves, given to the library as its time source.
inline uint32_t test_clock_ms = 0;

inline uint32_t test_clock(void) {
    return test_clock_ms;
}

// Runs `body` on a fresh boot with the library started at `start_ms` of the test clock and stopped
// after it; the run must end without a failed check or a crash.
inline void lvgl_test_run(std::function<void()> body, uint32_t start_ms = 0) {
    FirmwareRun r = firmware_run_service([start_ms, body = std::move(body)] {
        test_clock_ms = start_ms;
        lv_tick_set_cb(test_clock);
        lv_init();
        body();
        lv_deinit();
    });
    EXPECT_TRUE(r.child_ok) << r.failure << r.console;
    EXPECT_FALSE(r.crashed) << r.console;
}

// "x,y wxh" of the object's coordinates.
inline std::string lvgl_test_box(const lv_obj_t* obj) {
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    return std::to_string(a.x1) + "," + std::to_string(a.y1) + " " + std::to_string(lv_area_get_width(&a)) +
           "x" + std::to_string(lv_area_get_height(&a));
}
