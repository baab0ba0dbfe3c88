#pragma once
// Helpers of the scrolling tests: a run with the library initialised, boxes as text, bare objects and a
// recorder of the scroll events an object gets.

#include "lvgl.h"
#include "lvgl_private.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace scroll_test {

inline void run(std::function<void()> body) {
    FirmwareRun r = firmware_run_service([&body] {
        lv_init();
        body();
        lv_deinit();
    });
    EXPECT_TRUE(r.child_ok) << r.failure << r.console;
    EXPECT_FALSE(r.crashed) << r.console;
}

inline std::string box(const lv_obj_t* obj) {
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    return std::to_string(a.x1) + "," + std::to_string(a.y1) + " " + std::to_string(lv_area_get_width(&a)) +
           "x" + std::to_string(lv_area_get_height(&a));
}

inline lv_obj_t* bare(lv_obj_t* parent, int32_t w, int32_t h) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_remove_style_all(obj);
    lv_obj_set_size(obj, w, h);
    return obj;
}

// A scrollable container of w x h at (x, y) on the active screen with the paddings given.
inline lv_obj_t* container(int32_t x, int32_t y, int32_t w, int32_t h, int32_t pad_top = 0,
                           int32_t pad_bottom = 0, int32_t pad_left = 0, int32_t pad_right = 0) {
    lv_obj_t* obj = bare(lv_screen_active(), w, h);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_style_pad_top(obj, pad_top, 0);
    lv_obj_set_style_pad_bottom(obj, pad_bottom, 0);
    lv_obj_set_style_pad_left(obj, pad_left, 0);
    lv_obj_set_style_pad_right(obj, pad_right, 0);
    return obj;
}

// The container of most tests: 100 x 50 at (10, 5), paddings top 3, bottom 5, left 2, right 4; its
// content area is 94 x 42 at (12, 8).
inline lv_obj_t* standard_container() {
    return container(10, 5, 100, 50, 3, 5, 2, 4);
}

// The scroll events an object gets, as "begin y=0", "scroll y=5", "end y=5" (the scroll y when each
// arrives).
struct ScrollLog {
    std::vector<std::string> seen;

    static void on_event(lv_event_t* e) {
        auto* log = (ScrollLog*)lv_event_get_user_data(e);
        const lv_obj_t* obj = lv_event_get_current_target_obj(e);
        const char* name = "?";
        switch(lv_event_get_code(e)) {
            case LV_EVENT_SCROLL_BEGIN:
                name = "begin";
                break;
            case LV_EVENT_SCROLL:
                name = "scroll";
                break;
            case LV_EVENT_SCROLL_END:
                name = "end";
                break;
            default:
                return;
        }
        EXPECT_EQ(lv_event_get_param(e), nullptr);
        log->seen.push_back(std::string(name) + " y=" + std::to_string(lv_obj_get_scroll_y(obj)));
    }

    void attach(lv_obj_t* obj) {
        lv_obj_add_event_cb(obj, on_event, LV_EVENT_ALL, this);
    }
};

} // namespace scroll_test
