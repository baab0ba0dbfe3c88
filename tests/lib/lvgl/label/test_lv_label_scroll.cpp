// The label's scrolling long modes on the test clock: offsets over time at the default speed, with a
// style duration and with an animation template; when it stops, goes on or restarts; the circular copy.

#include "label_widget_support.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using label_test::Expected;
using label_test::first_difference;
using label_test::handle_until;
using label_test::record;
using label_test::screen_with;
using label_test::TestFont;

namespace {

struct ScrollCase {
    const char* name;
    lv_label_long_mode_t mode;
    uint32_t style_duration; // 0: none set
    uint32_t delay;          // > 0: an animation template with this delay and endless repeats
    std::vector<std::pair<uint32_t, int32_t>> offsets; // (time, text offset)
};

} // namespace

// "abcdefgh" is 32 wide in a 20-pixel label: SCROLL moves 12 there and back, SCROLL_CIRCULAR loops over
// 32 + 3 spaces = 38. At 25 px/s, 12 take 480 ms, 38 take 1520 ms.
TEST(LvLabel, LongTextsScrollOnTheClock) {
    const ScrollCase cases[] = {
        {"SCROLL at the default speed",
         LV_LABEL_LONG_MODE_SCROLL,
         0,
         0,
         {{0, 0}, {240, -6}, {480, -12}, {720, -6}, {960, 0}, {1200, -6}, {1440, -12}}},
        {"SCROLL with an anim duration of 320 each way",
         LV_LABEL_LONG_MODE_SCROLL,
         320,
         0,
         {{160, -6}, {320, -12}, {480, -6}, {640, 0}, {800, -6}}},
        {"SCROLL after the template's delay",
         LV_LABEL_LONG_MODE_SCROLL,
         0,
         96,
         {{96, 0}, {336, -6}, {576, -12}, {1056, 0}}},
        {"SCROLL_CIRCULAR at the default speed",
         LV_LABEL_LONG_MODE_SCROLL_CIRCULAR,
         0,
         0,
         {{400, -10}, {1200, -30}, {1520, -38}, {1920, -10}}},
        {"SCROLL_CIRCULAR with an anim duration of 380",
         LV_LABEL_LONG_MODE_SCROLL_CIRCULAR,
         380,
         0,
         {{160, -16}, {320, -32}, {480, -10}}},
    };
    for(const ScrollCase& c : cases) {
        run_with_clock(0, [&c] {
            TestFont tf(1);
            lv_obj_t* scr = screen_with(tf);
            lv_anim_t templ;
            lv_anim_init(&templ);
            lv_anim_set_delay(&templ, c.delay);
            lv_anim_set_repeat_count(&templ, LV_ANIM_REPEAT_INFINITE);
            lv_obj_t* label = lv_label_create(scr);
            lv_obj_set_width(label, 20);
            if(c.style_duration) {
                lv_obj_set_style_anim_duration(label, c.style_duration, 0);
            }
            if(c.delay) {
                lv_obj_set_style_anim(label, &templ, 0);
            }
            lv_label_set_long_mode(label, c.mode);
            lv_label_set_text(label, "abcdefgh");
            lv_obj_update_layout(label);
            EXPECT_EQ(lv_anim_count_running(), 1) << c.name;
            for(const auto& [at, offset] : c.offsets) {
                handle_until(at);
                EXPECT_EQ(record(label)->offset.x, offset) << c.name << " at " << at;
            }
            lv_obj_delete(label);
            EXPECT_EQ(lv_anim_count_running(), 0) << c.name;
        });
    }
}

TEST(LvLabel, ATextThatFitsDoesNotScrollAndAStyleChangeKeepsTheScrolling) {
    run_with_clock(0, [] {
        TestFont tf(1);
        lv_obj_t* scr = screen_with(tf);
        lv_obj_t* label = lv_label_create(scr);
        lv_obj_set_width(label, 20);
        lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_SCROLL);
        lv_label_set_text(label, "abcde"); // 20: fits
        lv_obj_update_layout(label);
        EXPECT_EQ(lv_anim_count_running(), 0);
        lv_label_set_text(label, "abcdefgh");
        lv_obj_update_layout(label);
        handle_until(240);
        EXPECT_EQ(record(label)->offset.x, -6);
        // A style that leaves the scrolling's parameters alone does not restart it.
        lv_obj_set_style_text_color(label, lv_color_white(), 0);
        handle_until(480);
        EXPECT_EQ(record(label)->offset.x, -12);
        lv_label_set_text(label, "ab");
        lv_obj_update_layout(label);
        EXPECT_EQ(lv_anim_count_running(), 0);
        EXPECT_EQ(record(label)->offset.x, 0);
        lv_label_set_text(label, "abcdefgh");
        lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_WRAP);
        lv_obj_update_layout(label);
        EXPECT_EQ(lv_anim_count_running(), 0);
    });
}

// The copy of a circular text follows it 38 pixels later: at 1200 ms the text is 30 to the left.
TEST(LvLabel, ACircularTextIsDrawnWithItsCopy) {
    run_with_clock(0, [] {
        TestFont tf(1);
        lv_obj_t* scr = screen_with(tf);
        lv_obj_t* label = lv_label_create(scr);
        lv_obj_set_width(label, 20);
        lv_obj_set_style_text_color(label, lv_color_white(), 0);
        lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
        lv_label_set_text(label, "abcdefgh");
        lv_obj_update_layout(label);
        handle_until(1200);
        ASSERT_EQ(record(label)->offset.x, -30);
        DrawCanvas canvas(LV_COLOR_FORMAT_L8, 24, 6);
        canvas.fill(lv_color_black());
        lv_obj_redraw(&canvas.layer, label, &canvas.layer.buf_area);
        Expected want(LV_COLOR_FORMAT_L8, 24, 6, lv_color_black(), 1, lv_color_white(), 255);
        want.clip = {0, 0, 19, 5};
        for(int32_t k = 0; k < 8; k++) {
            want.letter(-30 + 4 * k, 0);
            want.letter(8 + 4 * k, 0);
        }
        EXPECT_EQ(first_difference(canvas, want.canvas), "");
    });
}

// A new anim duration (as a speed setting gives it) restarts the scrolling with it from where it starts.
TEST(LvLabel, ANewAnimDurationRestartsTheScrolling) {
    run_with_clock(0, [] {
        TestFont tf(1);
        lv_obj_t* scr = screen_with(tf);
        lv_obj_t* label = lv_label_create(scr);
        lv_obj_set_width(label, 20);
        lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_SCROLL);
        lv_label_set_text(label, "abcdefgh");
        lv_obj_update_layout(label);
        handle_until(240);
        EXPECT_EQ(record(label)->offset.x, -6);
        lv_obj_set_style_anim_duration(label, 160, 0); // 12 px in 160 ms each way
        EXPECT_EQ(record(label)->offset.x, 0);
        handle_until(320);
        EXPECT_EQ(record(label)->offset.x, -6);
        handle_until(400);
        EXPECT_EQ(record(label)->offset.x, -12);
        EXPECT_EQ(lv_anim_count_running(), 1);
    });
}
