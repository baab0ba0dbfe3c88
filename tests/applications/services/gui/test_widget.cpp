// The widget base without the GUI service, over the thin port: a display of the front panel's size whose
// screen is the parent. Alignments map one to one onto the graphics layer's (placed and as bitmasks), and
// a new widget fills its parent with the library's scrollbar off and its own disabled.

#include "lvgl.h"
#include "test_run.h"
#include "widget_class.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

uint32_t clock_ms = 0;
uint32_t test_clock(void) {
    return clock_ms;
}

void run(std::function<void(Widget* screen)> body) {
    FirmwareRun r = firmware_run_service([body = std::move(body)] {
        lv_tick_set_cb(test_clock);
        lv_init();
        lv_display_t* disp = lv_display_create(72, 16);
        body(reinterpret_cast<Widget*>(lv_display_get_screen_active(disp)));
    });
    EXPECT_TRUE(r.child_ok) << r.failure << r.console;
    EXPECT_FALSE(r.crashed) << r.console;
}

struct AlignCase {
    Align align;
    int32_t x, y; // where a 10 x 4 widget lands in the 72 x 16 screen
    uint8_t bitmask;
};

class WidgetAlign : public testing::TestWithParam<AlignCase> {};

void PrintTo(const AlignCase& c, std::ostream* out) {
    *out << "align " << c.align;
}

} // namespace

TEST_P(WidgetAlign, PlacesTheWidgetAndNamesItsSides) {
    run([](Widget* screen) {
        const AlignCase& c = GetParam();
        Widget* w = widget_alloc(screen);
        widget_set_size(w, 10, 4);
        widget_set_align(w, c.align);
        lv_obj_update_layout(&w->base);
        lv_area_t coords;
        lv_obj_get_coords(&w->base, &coords);
        EXPECT_EQ(coords.x1, c.x);
        EXPECT_EQ(coords.y1, c.y);
        EXPECT_EQ(widget_align_to_bitmask(c.align), c.bitmask);
        EXPECT_EQ(align_to_bitmask_lut[c.align], c.bitmask);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WidgetAlign,
    testing::Values(AlignCase{AlignDefault, 0, 0, AlignBitmaskLeft | AlignBitmaskTop},
                    AlignCase{AlignTopLeft, 0, 0, AlignBitmaskLeft | AlignBitmaskTop},
                    AlignCase{AlignTopMid, 31, 0, AlignBitmaskHorCenter | AlignBitmaskTop},
                    AlignCase{AlignTopRight, 62, 0, AlignBitmaskRight | AlignBitmaskTop},
                    AlignCase{AlignBottomLeft, 0, 12, AlignBitmaskLeft | AlignBitmaskBottom},
                    AlignCase{AlignBottomMid, 31, 12, AlignBitmaskHorCenter | AlignBitmaskBottom},
                    AlignCase{AlignBottomRight, 62, 12, AlignBitmaskRight | AlignBitmaskBottom},
                    AlignCase{AlignLeftMid, 0, 6, AlignBitmaskLeft | AlignBitmaskVerCenter},
                    AlignCase{AlignRightMid, 62, 6, AlignBitmaskRight | AlignBitmaskVerCenter},
                    AlignCase{AlignCenter, 31, 6, AlignBitmaskHorCenter | AlignBitmaskVerCenter}));

TEST(Widget, ANewWidgetFillsItsParentWithEveryScrollbarOff) {
    run([](Widget* screen) {
        Widget* w = widget_alloc(screen);
        lv_obj_update_layout(&w->base);
        EXPECT_EQ(widget_get_width(w), 72);
        EXPECT_EQ(widget_get_height(w), 16);
        EXPECT_FALSE(w->is_scrollbar_enabled);
        EXPECT_EQ(lv_obj_get_scrollbar_mode(&w->base), LV_SCROLLBAR_MODE_OFF);
        EXPECT_STREQ(lv_obj_get_class(&w->base)->name, "widget");
        EXPECT_TRUE(widget_is_widget(&w->base));
        EXPECT_FALSE(widget_is_widget(&screen->base));
        // Sized by its content: a child of 20 x 5 at (3, 2).
        Widget* child = widget_alloc(w);
        widget_set_size(child, 20, 5);
        widget_set_pos(child, 3, 2);
        widget_set_size_content(w);
        lv_obj_update_layout(&w->base);
        EXPECT_EQ(widget_get_width(w), 23);
        EXPECT_EQ(widget_get_height(w), 7);
        // Freed with its children.
        widget_free(w);
        EXPECT_EQ(lv_obj_get_child_count(&screen->base), 0u);
    });
}

TEST(Widget, TheBackgroundColoursAlphaIsItsOpacity) {
    run([](Widget* screen) {
        Widget* w = widget_alloc(screen);
        widget_set_background_color(w, Color{0x10, 0x20, 0x30, 0x40});
        const lv_color_t c = lv_obj_get_style_bg_color(&w->base, LV_PART_MAIN);
        EXPECT_EQ(c.blue, 0x10);
        EXPECT_EQ(c.green, 0x20);
        EXPECT_EQ(c.red, 0x30);
        EXPECT_EQ(lv_obj_get_style_bg_opa(&w->base, LV_PART_MAIN), 0x40);
        widget_set_blend_mode(w, WidgetBlendModeMultiply);
        EXPECT_EQ(widget_get_blend_mode(w), WidgetBlendModeMultiply);
        EXPECT_EQ(lv_obj_get_style_blend_mode(&w->base, LV_PART_MAIN), LV_BLEND_MODE_MULTIPLY);
    });
}
