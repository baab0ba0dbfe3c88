// The progress bar: its fill child, the fill's width for values inside and outside 0-100 on a 60-pixel
// bar, and the fill's pixels on the panel.

#include "../module_test.h"
#include "misuse.h"
#include "progress_bar_i.h"

namespace {

// A 60 x 4 bar at (6, 6) of the black screen with a white fill.
ProgressBar* bar_60(TestPanel& panel) {
    ProgressBar* bar = progress_bar_alloc(module_test_screen(panel));
    Widget* base = progress_bar_get_base(bar);
    widget_set_size(base, 60, 4);
    widget_set_pos(base, 6, 6);
    lv_obj_set_style_bg_opa(bar->bar, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(bar->bar, lv_color_white(), LV_PART_MAIN);
    return bar;
}

struct ValueCase {
    int32_t value;
    int32_t percent; // the fill's width style
    int32_t fill_width;
};

class ProgressBarValue : public testing::TestWithParam<ValueCase> {};

void PrintTo(const ValueCase& c, std::ostream* out) {
    *out << "value " << c.value;
}

} // namespace

TEST(ProgressBar, StartsWithAnEmptyFillOfItsOwnClass) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        ProgressBar* bar = bar_60(panel);
        lv_obj_t* obj = module_test_obj(progress_bar_get_base(bar));
        lv_obj_update_layout(obj);
        EXPECT_STREQ(lv_obj_get_class(obj)->name, "widget-progress-bar");
        ASSERT_EQ(lv_obj_get_child_count(obj), 1u);
        EXPECT_EQ(lv_obj_get_child(obj, 0), bar->bar);
        EXPECT_STREQ(lv_obj_get_class(bar->bar)->name, "widget-progress-bar-fill");
        EXPECT_EQ(lvgl_test_box(bar->bar), "6,6 0x4");
        // A new bar fills its parent.
        ProgressBar* full = progress_bar_alloc(module_test_screen(panel));
        lv_obj_update_layout(obj);
        EXPECT_EQ(lvgl_test_box(module_test_obj(progress_bar_get_base(full))), "0,0 72x16");
    });
}

TEST_P(ProgressBarValue, GivesTheFillItsShareOfTheBar) {
    lvgl_test_run([] {
        const ValueCase& c = GetParam();
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        ProgressBar* bar = bar_60(panel);
        progress_bar_set_value(bar, c.value);
        lv_obj_update_layout(bar->bar);
        EXPECT_EQ(lvgl_test_box(bar->bar), "6,6 " + std::to_string(c.fill_width) + "x4");
        // The layout pass would make a negative percentage 0 wide, but the style itself must not be one.
        EXPECT_EQ(lv_obj_get_style_width(bar->bar, LV_PART_MAIN), LV_PCT(c.percent));
        EXPECT_EQ(lv_obj_get_style_height(bar->bar, LV_PART_MAIN), LV_PCT(100));
    });
}

// Outside 0-100 the value is taken at the nearer end: no negative width, no fill past the bar.
INSTANTIATE_TEST_SUITE_P(Cases, ProgressBarValue,
                         testing::Values(ValueCase{50, 50, 30}, ValueCase{0, 0, 0}, ValueCase{1, 1, 0},
                                         ValueCase{99, 99, 59}, ValueCase{100, 100, 60}, ValueCase{-20, 0, 0},
                                         ValueCase{INT32_MIN, 0, 0}, ValueCase{150, 100, 60},
                                         ValueCase{INT32_MAX, 100, 60}));

TEST(ProgressBar, HalfAValueLightsThirtyPixelsOfEachRow) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        ProgressBar* bar = bar_60(panel);
        progress_bar_set_value(bar, 50);
        panel.refresh();
        const std::string lit = std::string(6, '.') + std::string(30, '#') + std::string(36, '.');
        for(int32_t y = 6; y < 10; y++) {
            EXPECT_EQ(module_test_row(panel, y), lit) << "row " << y;
        }
        EXPECT_TRUE(panel.black_outside(6, 6, 35, 9));
        EXPECT_EQ(panel.at(6, 6), (std::array<int, 3>{255, 255, 255}));
        // A value below 0 later empties the bar again.
        progress_bar_set_value(bar, -5);
        panel.refresh();
        EXPECT_TRUE(panel.black_outside(0, 0, -1, -1));
    });
}

class ProgressBarMisuse : public MisuseTest {};

TEST_P(ProgressBarMisuse, StopsTheSystem) {
    expect_stops_the_system();
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressBarMisuse,
                         testing::Values(MisuseCase{"NullBar", [] { progress_bar_set_value(nullptr, 1); }},
                                         MisuseCase{"NullParent", [] { progress_bar_alloc(nullptr); }}),
                         misuse_case_name);
