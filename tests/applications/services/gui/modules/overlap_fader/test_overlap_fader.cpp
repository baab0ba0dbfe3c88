// The overlap fader: placed outside its target's edge, once more after the first layout pass of the
// target's layout parent and again on realign; its black ramp on a white screen for each side; and
// deleting the target or the layout parent before the fader.

#include "../module_test.h"
#include "flex_layout.h"
#include "misuse.h"
#include "overlap_fader_i.h"

#include <vector>

namespace {

// A row layout filling a white screen: a spacer `spacer_w` wide, then the 30 x 8 target; the fader, 6 x 4,
// is a child of `fader_parent` (the row when null).
struct Scene {
    Widget* screen;
    FlexLayout* row;
    Widget* spacer;
    Widget* target;
    OverlapFader* fader;
};

Scene scene(TestPanel& panel, int32_t spacer_w, bool fader_on_screen = false) {
    Scene s;
    s.screen = module_test_screen(panel);
    lv_obj_set_style_bg_color(module_test_obj(s.screen), lv_color_white(), LV_PART_MAIN);
    s.row = flex_layout_alloc(s.screen, FlexLayoutTypeRow);
    s.spacer = widget_alloc(flex_layout_get_base(s.row));
    widget_set_width(s.spacer, spacer_w);
    s.target = widget_alloc(flex_layout_get_base(s.row));
    widget_set_size(s.target, 30, 8);
    s.fader = overlap_fader_alloc(fader_on_screen ? s.screen : flex_layout_get_base(s.row));
    widget_set_size(overlap_fader_get_base(s.fader), 6, 4);
    return s;
}

lv_obj_t* fader_obj(const Scene& s) {
    return module_test_obj(overlap_fader_get_base(s.fader));
}

// The handlers on `obj` that carry `user_data`.
int handlers_for(lv_obj_t* obj, void* user_data) {
    int n = 0;
    for(uint32_t i = 0; i < lv_obj_get_event_count(obj); i++) {
        n += lv_obj_get_event_dsc(obj, i)->user_data == user_data;
    }
    return n;
}

struct SideCase {
    OverlapFaderSide side;
    const char* box;          // of the fader, beside the target at 20,0 30x8
    int32_t x_white, y_white; // the fader's pixel farthest from the target: the screen's white shows
    int32_t x_black, y_black; // its pixel at the target's edge: opaque black
};

class OverlapFaderSides : public testing::TestWithParam<SideCase> {};

void PrintTo(const SideCase& c, std::ostream* out) {
    *out << "side " << c.side;
}

} // namespace

TEST_P(OverlapFaderSides, LiesOutsideTheEdgeFadingToBlackTowardsTheTarget) {
    lvgl_test_run([] {
        const SideCase& c = GetParam();
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        Scene s = scene(panel, 20);
        // Top and bottom need room: the target in the middle of the screen's height.
        flex_layout_set_align(s.row, FlexLayoutAlignStart, FlexLayoutAlignCenter, FlexLayoutAlignStart);
        widget_set_size(s.target, 30, 6);
        widget_set_size(s.spacer, 20, 6);
        overlap_fader_align_to(s.fader, s.target, c.side);
        panel.refresh();
        EXPECT_EQ(lvgl_test_box(fader_obj(s)), c.box);
        EXPECT_EQ(panel.at(c.x_white, c.y_white), (std::array<int, 3>{255, 255, 255}));
        EXPECT_EQ(panel.at(c.x_black, c.y_black), (std::array<int, 3>{0, 0, 0}));
        // The ramp darkens step by step towards the target.
        const int32_t dx = c.x_black > c.x_white ? 1 : (c.x_black < c.x_white ? -1 : 0);
        const int32_t dy = c.y_black > c.y_white ? 1 : (c.y_black < c.y_white ? -1 : 0);
        int previous = 256;
        for(int32_t x = c.x_white, y = c.y_white; x != c.x_black + dx || y != c.y_black + dy;
            x += dx, y += dy) {
            const std::array<int, 3> p = panel.at(x, y);
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
            EXPECT_LT(p[0], previous) << x << "," << y;
            previous = p[0];
        }
    });
}

// The target lies at 20,5 30x6 (centred in the 16-pixel row).
INSTANTIATE_TEST_SUITE_P(Cases, OverlapFaderSides,
                         testing::Values(SideCase{OverlapFaderSideLeft, "14,6 6x4", 14, 7, 19, 7},
                                         SideCase{OverlapFaderSideRight, "50,6 6x4", 55, 7, 50, 7},
                                         SideCase{OverlapFaderSideTop, "32,1 6x4", 34, 1, 34, 4},
                                         SideCase{OverlapFaderSideBottom, "32,11 6x4", 34, 14, 34, 11}));

TEST(OverlapFader, FloatsWithAnOpaqueBackground) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        Scene s = scene(panel, 20);
        EXPECT_STREQ(lv_obj_get_class(fader_obj(s))->name, "overlap-fader");
        EXPECT_TRUE(lv_obj_has_flag(fader_obj(s), LV_OBJ_FLAG_FLOATING));
        EXPECT_EQ(lv_obj_get_style_bg_opa(fader_obj(s), LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(s.fader->target, nullptr);
        EXPECT_EQ(s.fader->layout_parent, nullptr);
    });
}

TEST(OverlapFader, FollowsTheTargetAfterTheFirstLayoutPassAndOnRealign) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        Scene s = scene(panel, 20);
        lv_obj_t* row = module_test_obj(flex_layout_get_base(s.row));
        // Aligned while the screen is being built: the row's first pass is still to come, and the spacer
        // changes before it.
        overlap_fader_align_to(s.fader, s.target, OverlapFaderSideLeft);
        EXPECT_EQ(s.fader->layout_parent, row);
        widget_set_width(s.spacer, 30);
        lv_obj_update_layout(row);
        EXPECT_EQ(lvgl_test_box(module_test_obj(s.target)), "30,0 30x8");
        EXPECT_EQ(lvgl_test_box(fader_obj(s)), "24,2 6x4");
        EXPECT_EQ(s.fader->layout_parent, nullptr);
        EXPECT_EQ(handlers_for(row, s.fader), 0);

        // Later passes leave it; realign puts it outside the target's edge again.
        widget_set_width(s.spacer, 36);
        lv_obj_update_layout(row);
        EXPECT_EQ(lvgl_test_box(fader_obj(s)), "24,2 6x4");
        overlap_fader_realign(s.fader);
        lv_obj_update_layout(row);
        EXPECT_EQ(lvgl_test_box(fader_obj(s)), "30,2 6x4");
        panel.refresh();
        EXPECT_EQ(panel.at(35, 3), (std::array<int, 3>{0, 0, 0}));
        EXPECT_EQ(panel.at(30, 3), (std::array<int, 3>{255, 255, 255}));
    });
}

TEST(OverlapFader, AligningAgainStopsWaitingForTheOldLayoutParent) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        Scene s = scene(panel, 20);
        Widget* other = widget_alloc(s.screen);
        widget_set_size(other, 10, 4);
        widget_set_pos(other, 40, 10);
        overlap_fader_align_to(s.fader, s.target, OverlapFaderSideLeft);
        overlap_fader_align_to(s.fader, other, OverlapFaderSideRight);
        lv_obj_t* row = module_test_obj(flex_layout_get_base(s.row));
        EXPECT_EQ(handlers_for(row, s.fader), 0);
        EXPECT_EQ(handlers_for(module_test_obj(s.target), s.fader), 0);
        EXPECT_EQ(s.fader->layout_parent, nullptr); // the screen has no layout
        widget_set_width(s.spacer, 30);
        lv_obj_update_layout(fader_obj(s));
        EXPECT_EQ(lvgl_test_box(fader_obj(s)), "50,10 6x4");
    });
}

TEST(OverlapFader, ATargetDeletedFirstIsForgotten) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        // The screen's own styles stay: counted from after they are set.
        lv_obj_set_style_bg_color(module_test_obj(module_test_screen(panel)), lv_color_white(), LV_PART_MAIN);
        const size_t heap = xPortGetFreeHeapSize();
        Scene s = scene(panel, 20);
        lv_obj_t* row = module_test_obj(flex_layout_get_base(s.row));
        Widget* target = widget_alloc(flex_layout_get_base(s.row));
        widget_set_size(target, 10, 8);
        overlap_fader_align_to(s.fader, target, OverlapFaderSideLeft);
        lv_obj_update_layout(row);
        const std::string placed = lvgl_test_box(fader_obj(s));
        widget_free(target);
        EXPECT_EQ(s.fader->target, nullptr);
        EXPECT_EQ(s.fader->layout_parent, nullptr);
        EXPECT_EQ(handlers_for(row, s.fader), 0);
        // The row's next pass must not place the fader against the deleted target.
        widget_set_width(s.spacer, 30);
        lv_obj_update_layout(row);
        EXPECT_EQ(lvgl_test_box(fader_obj(s)), placed);
        overlap_fader_free(s.fader);
        flex_layout_free(s.row);
        EXPECT_EQ(xPortGetFreeHeapSize(), heap);
    });
}

TEST(OverlapFader, ALayoutParentDeletedFirstIsForgotten) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        Scene s = scene(panel, 20, true);
        overlap_fader_align_to(s.fader, s.target, OverlapFaderSideLeft);
        ASSERT_EQ(s.fader->layout_parent, module_test_obj(flex_layout_get_base(s.row)));
        flex_layout_free(s.row); // with the target in it
        EXPECT_EQ(s.fader->layout_parent, nullptr);
        EXPECT_EQ(s.fader->target, nullptr);
        // Objects made in the freed memory are not touched by the fader's deletion.
        FlexLayout* again = flex_layout_alloc(s.screen, FlexLayoutTypeRow);
        Widget* child = widget_alloc(flex_layout_get_base(again));
        lv_obj_add_event_cb(
            module_test_obj(flex_layout_get_base(again)), [](lv_event_t*) {}, LV_EVENT_LAYOUT_CHANGED,
            nullptr);
        const uint32_t handlers = lv_obj_get_event_count(module_test_obj(flex_layout_get_base(again)));
        overlap_fader_free(s.fader);
        EXPECT_EQ(lv_obj_get_event_count(module_test_obj(flex_layout_get_base(again))), handlers);
        EXPECT_EQ(lv_obj_get_parent(module_test_obj(child)), module_test_obj(flex_layout_get_base(again)));
    });
}

class OverlapFaderMisuse : public MisuseTest {};

TEST_P(OverlapFaderMisuse, StopsTheSystem) {
    expect_stops_the_system();
}

namespace {

OverlapFader* misuse_fader() {
    lv_init();
    static TestPanel* panel = new TestPanel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
    return overlap_fader_alloc(module_test_screen(*panel));
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, OverlapFaderMisuse,
    testing::Values(MisuseCase{"RealignWithoutTarget", [] { overlap_fader_realign(misuse_fader()); }},
                    MisuseCase{"NullTarget",
                               [] { overlap_fader_align_to(misuse_fader(), nullptr, OverlapFaderSideLeft); }},
                    MisuseCase{"SidesCount",
                               [] {
                                   OverlapFader* fader = misuse_fader();
                                   overlap_fader_align_to(fader, overlap_fader_get_base(fader),
                                                          OverlapFaderSidesCount);
                               }},
                    MisuseCase{"NullFader", [] { overlap_fader_realign(nullptr); }}),
    misuse_case_name);
