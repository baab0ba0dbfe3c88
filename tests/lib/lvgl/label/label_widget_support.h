#pragma once
// Helpers of the label widget tests: a screen that gives its children the test font, an object's box as
// text, the label's record and the timer handler run on the test clock.

#include "../timer/lv_test_clock.h"
#include "label_expect.h"
#include "lvgl_private.h"

#include <string>

namespace label_test {

inline std::string box(const lv_obj_t* obj) {
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    return std::to_string(a.x1) + "," + std::to_string(a.y1) + " " + std::to_string(lv_area_get_width(&a)) +
           "x" + std::to_string(lv_area_get_height(&a));
}

inline lv_label_t* record(lv_obj_t* label) {
    return reinterpret_cast<lv_label_t*>(label);
}

// A screen of a 160 x 80 display whose children inherit the test font.
inline lv_obj_t* screen_with(const TestFont& tf) {
    lv_display_create(160, 80);
    lv_obj_t* scr = lv_screen_active();
    lv_obj_set_style_text_font(scr, tf.font(), 0);
    return scr;
}

// Runs the timer handler every 8 ms of the test clock until `until`.
inline void handle_until(uint32_t until) {
    while(test_clock_ms < until) {
        test_clock_ms += 8;
        lv_timer_handler();
    }
}

} // namespace label_test
