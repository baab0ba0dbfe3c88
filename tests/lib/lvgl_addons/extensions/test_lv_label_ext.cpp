// The label extensions: a maximum height of n lines of the label's font and line space, and a scrolling
// speed in pixels a minute, observed as the circular text's offset on the test clock.

#include "lvgl_addons/extensions/lv_label_ext.h"
#include "lvgl_addons/fonts/builtin_fonts.h"
#include "lvgl_private.h"
#include "lvgl_test_run.h"
#include "misuse.h"

#include <gtest/gtest.h>

namespace {

lv_obj_t* label_on_screen(const lv_font_t* font, const char* text) {
    lv_display_create(160, 80);
    lv_obj_t* label = lv_label_create(lv_screen_active());
    lv_obj_set_style_text_font(label, font, 0);
    lv_label_set_text(label, text);
    return label;
}

void handle_until(uint32_t until) {
    while(test_clock_ms < until) {
        test_clock_ms += 8;
        lv_timer_handler();
    }
}

struct MaxLinesCase {
    const char* name;
    const lv_font_t* font;
    int32_t line_space;
    uint32_t lines;
    int32_t max_height;
};

int style_changes = 0;
void count_style_changes(lv_event_t*) {
    style_changes++;
}

} // namespace

// Line heights: 9 (vesk 5), 11 (vesk 7), 13 (vesk 9).
TEST(LvLabelExt, MaxLinesGiveTheHeightOfThoseLinesWithTheirSpaces) {
    const MaxLinesCase cases[] = {
        {"2 lines of 11 with a line space of -2", &lv_font_vesk_regular_7, -2, 2, 20},
        {"1 line has no line space", &lv_font_vesk_regular_7, -2, 1, 11},
        {"3 lines of 9 with a line space of 1", &lv_font_vesk_regular_5, 1, 3, 29},
        {"4 lines of 13 without a line space", &lv_font_vesk_regular_9, 0, 4, 52},
    };
    for(const MaxLinesCase& c : cases) {
        lvgl_test_run([&c] {
            // Five lines of text, more than any case allows.
            lv_obj_t* label = label_on_screen(c.font, "a\nb\nc\nd\ne");
            lv_obj_set_style_text_line_space(label, c.line_space, 0);
            lv_label_ext_set_max_lines(label, c.lines);
            EXPECT_EQ(lv_obj_get_style_max_height(label, LV_PART_MAIN), c.max_height) << c.name;
            lv_obj_update_layout(label);
            EXPECT_EQ(lv_obj_get_height(label), c.max_height) << c.name;
        });
    }
}

// "Installing update" is far wider than the 30-pixel box: the circular text loops over its own width and
// three spaces (the library's span), moving `px_per_min` pixels a minute whatever the box's width. The
// library steps its animations every 16 ms: the times looked at are multiples of that.
TEST(LvLabelExt, AnimSpeedMovesTheCircularTextThatManyPixelsAMinute) {
    struct SpeedCase {
        uint32_t px_per_min;
        uint32_t at_ms;
        int32_t offset;
    };
    const SpeedCase cases[] = {
        {60000, 48, -48}, // a pixel a millisecond
        {6000, 400, -40}, // 100 a second
        {1500, 800, -20}, // 25 a second, the library's default speed, set as a duration
    };
    for(const SpeedCase& c : cases) {
        lvgl_test_run([&c] {
            lv_obj_t* label = label_on_screen(&lv_font_vesk_regular_5, "Installing update");
            lv_obj_set_width(label, 30);
            lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
            lv_obj_update_layout(label);
            const int32_t span = reinterpret_cast<lv_label_t*>(label)->scroll_span;
            ASSERT_GT(span, 48) << "the text must be wider than the distances looked at";
            lv_label_ext_set_anim_speed(label, c.px_per_min);
            EXPECT_EQ(lv_obj_get_style_anim_duration(label, LV_PART_MAIN),
                      (uint32_t)span * 60000u / c.px_per_min);
            handle_until(c.at_ms);
            EXPECT_EQ(reinterpret_cast<lv_label_t*>(label)->offset.x, c.offset) << c.px_per_min << " px/min";
        });
    }
}

// The duration is rounded down to whole milliseconds: 7000 px/min over a span of s pixels is s x 60 / 7.
TEST(LvLabelExt, AnimSpeedRoundsTheDurationDownAndChangesNothingForTheSameValue) {
    lvgl_test_run([] {
        lv_obj_t* label = label_on_screen(&lv_font_vesk_regular_5, "Installing update");
        lv_obj_set_width(label, 30);
        lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
        lv_obj_update_layout(label);
        const uint32_t span = (uint32_t) reinterpret_cast<lv_label_t*>(label)->scroll_span;
        lv_obj_add_event_cb(label, count_style_changes, LV_EVENT_STYLE_CHANGED, nullptr);
        lv_label_ext_set_anim_speed(label, 7000);
        EXPECT_EQ(lv_obj_get_style_anim_duration(label, LV_PART_MAIN), span * 60u / 7u);
        EXPECT_GT(style_changes, 0);
        style_changes = 0;
        lv_label_ext_set_anim_speed(label, 7000);
        EXPECT_EQ(style_changes, 0);
        lv_label_ext_set_anim_speed(label, 3000);
        EXPECT_EQ(lv_obj_get_style_anim_duration(label, LV_PART_MAIN), span * 20u);
        EXPECT_GT(style_changes, 0);
    });
}

class LvLabelExtMisuse : public MisuseTest {};
TEST_P(LvLabelExtMisuse, StopsTheSystem) {
    expect_stops_the_system();
}

namespace {
void with_label(void (*call)(lv_obj_t*)) {
    lv_init();
    call(label_on_screen(&lv_font_vesk_regular_5, "x"));
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, LvLabelExtMisuse,
    testing::Values(MisuseCase{"SpeedOfNoLabel", [] { lv_label_ext_set_anim_speed(nullptr, 60); }},
                    MisuseCase{"SpeedZero",
                               [] { with_label([](lv_obj_t* l) { lv_label_ext_set_anim_speed(l, 0); }); }},
                    MisuseCase{"MaxLinesOfNoLabel", [] { lv_label_ext_set_max_lines(nullptr, 1); }},
                    MisuseCase{"MaxLinesZero",
                               [] { with_label([](lv_obj_t* l) { lv_label_ext_set_max_lines(l, 0); }); }}),
    misuse_case_name);
