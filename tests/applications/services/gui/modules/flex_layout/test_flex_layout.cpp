// The flex layout: it fills its parent, a child made directly in it spans it across the flow (and only a
// direct child: the creation of a grandchild reaches the layout too), grow factors for direct children
// only, spacing on the flow's axis, the alignments one to one, and the checks that stop the system.

#include "../module_test.h"
#include "flex_box.h"
#include "flex_layout_i.h"
#include "misuse.h"

TEST(FlexLayout, FillsItsParentWithTheFlowOfItsType) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        FlexLayout* layout = flex_layout_alloc(module_test_screen(panel), FlexLayoutTypeColumn);
        lv_obj_t* obj = module_test_obj(flex_layout_get_base(layout));
        lv_obj_update_layout(obj);
        EXPECT_STREQ(lv_obj_get_class(obj)->name, "widget-flex-layout");
        EXPECT_EQ(lvgl_test_box(obj), "0,0 72x16");
        EXPECT_EQ(lv_obj_get_style_layout(obj, LV_PART_MAIN), LV_LAYOUT_FLEX);
        EXPECT_EQ(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN), LV_FLEX_FLOW_COLUMN);
    });
}

TEST(FlexLayout, ADirectChildSpansTheLayoutAcrossTheFlow) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        Widget* screen = module_test_screen(panel);
        FlexLayout* column = flex_layout_alloc(screen, FlexLayoutTypeColumn);
        FlexBox* in_column = flex_box_alloc(flex_layout_get_base(column));
        FlexLayout* row = flex_layout_alloc(screen, FlexLayoutTypeRow);
        FlexBox* in_row = flex_box_alloc(flex_layout_get_base(row));
        lv_obj_t* c = module_test_obj(flex_box_get_base(in_column));
        lv_obj_t* r = module_test_obj(flex_box_get_base(in_row));
        EXPECT_EQ(lv_obj_get_style_width(c, LV_PART_MAIN), LV_PCT(100));
        EXPECT_EQ(lv_obj_get_style_height(c, LV_PART_MAIN), LV_SIZE_CONTENT);
        EXPECT_EQ(lv_obj_get_style_width(r, LV_PART_MAIN), LV_SIZE_CONTENT);
        EXPECT_EQ(lv_obj_get_style_height(r, LV_PART_MAIN), LV_PCT(100));
    });
}

// The creation of every object reaches all its ancestors: a box inside a box inside a column layout must
// keep its own size (sized by its 5 x 3 child), not be stretched to the layout's width.
TEST(FlexLayout, AGrandchildKeepsItsOwnSize) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        FlexLayout* column = flex_layout_alloc(module_test_screen(panel), FlexLayoutTypeColumn);
        FlexBox* child = flex_box_alloc(flex_layout_get_base(column));
        FlexBox* grandchild = flex_box_alloc(flex_box_get_base(child));
        Widget* leaf = widget_alloc(flex_box_get_base(grandchild));
        widget_set_size(leaf, 5, 3);
        lv_obj_t* g = module_test_obj(flex_box_get_base(grandchild));
        lv_obj_update_layout(g);
        EXPECT_EQ(lv_obj_get_style_width(g, LV_PART_MAIN), LV_SIZE_CONTENT);
        EXPECT_EQ(lvgl_test_box(g), "0,0 5x3");
        EXPECT_EQ(lvgl_test_box(module_test_obj(flex_box_get_base(child))), "0,0 72x3");
    });
}

TEST(FlexLayout, GrowIsSetForADirectChildOnly) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        Widget* screen = module_test_screen(panel);
        FlexLayout* row = flex_layout_alloc(screen, FlexLayoutTypeRow);
        Widget* fixed = widget_alloc(flex_layout_get_base(row));
        widget_set_width(fixed, 12);
        Widget* grower = widget_alloc(flex_layout_get_base(row));
        widget_set_width(grower, 4);
        Widget* grandchild = widget_alloc(grower);
        Widget* stranger = widget_alloc(screen);
        flex_layout_set_child_widget_grow(row, grower, 1);
        flex_layout_set_child_widget_grow(row, grandchild, 3);
        flex_layout_set_child_widget_grow(row, stranger, 2);
        lv_obj_update_layout(module_test_obj(grower));
        EXPECT_EQ(lvgl_test_box(module_test_obj(grower)), "12,0 60x16");
        EXPECT_EQ(lv_obj_get_style_flex_grow(module_test_obj(grandchild), LV_PART_MAIN), 0);
        EXPECT_EQ(lv_obj_get_style_flex_grow(module_test_obj(stranger), LV_PART_MAIN), 0);
    });
}

struct SpacingCase {
    FlexLayoutType type;
    int32_t row_gap, column_gap;
};

class FlexLayoutSpacing : public testing::TestWithParam<SpacingCase> {};

TEST_P(FlexLayoutSpacing, IsTheGapAlongTheFlow) {
    lvgl_test_run([] {
        const SpacingCase& c = GetParam();
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        FlexLayout* layout = flex_layout_alloc(module_test_screen(panel), c.type);
        flex_layout_set_spacing(layout, 4);
        lv_obj_t* obj = module_test_obj(flex_layout_get_base(layout));
        EXPECT_EQ(lv_obj_get_style_pad_row(obj, LV_PART_MAIN), c.row_gap);
        EXPECT_EQ(lv_obj_get_style_pad_column(obj, LV_PART_MAIN), c.column_gap);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, FlexLayoutSpacing,
                         testing::Values(SpacingCase{FlexLayoutTypeRow, 0, 4},
                                         SpacingCase{FlexLayoutTypeColumn, 4, 0}));

TEST(FlexLayout, AlignmentsMapOneToOne) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        FlexLayout* layout = flex_layout_alloc(module_test_screen(panel), FlexLayoutTypeRow);
        lv_obj_t* obj = module_test_obj(flex_layout_get_base(layout));
        const FlexLayoutAlign crosses[] = {FlexLayoutAlignStart, FlexLayoutAlignEnd, FlexLayoutAlignCenter};
        for(int main = FlexLayoutAlignStart; main <= FlexLayoutAlignSpaceBetween; main++) {
            for(FlexLayoutAlign cross : crosses) {
                const FlexLayoutAlign track = (FlexLayoutAlign)(FlexLayoutAlignSpaceBetween - main);
                flex_layout_set_align(layout, (FlexLayoutAlign)main, cross, track);
                EXPECT_EQ(lv_obj_get_style_flex_main_place(obj, LV_PART_MAIN), (lv_flex_align_t)main);
                EXPECT_EQ(lv_obj_get_style_flex_cross_place(obj, LV_PART_MAIN), (lv_flex_align_t)cross);
                EXPECT_EQ(lv_obj_get_style_flex_track_place(obj, LV_PART_MAIN), (lv_flex_align_t)track);
            }
        }
        // Placed: a 10-wide child at the end of the row, centred across.
        Widget* child = widget_alloc(flex_layout_get_base(layout));
        widget_set_size(child, 10, 4);
        flex_layout_set_align(layout, FlexLayoutAlignEnd, FlexLayoutAlignCenter, FlexLayoutAlignStart);
        lv_obj_update_layout(obj);
        EXPECT_EQ(lvgl_test_box(module_test_obj(child)), "62,6 10x4");
    });
}

class FlexLayoutMisuse : public MisuseTest {};

TEST_P(FlexLayoutMisuse, StopsTheSystem) {
    expect_stops_the_system();
}

namespace {

FlexLayout* misuse_layout() {
    lv_init();
    static TestPanel* panel = new TestPanel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
    return flex_layout_alloc(module_test_screen(*panel), FlexLayoutTypeRow);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, FlexLayoutMisuse,
    testing::Values(MisuseCase{"TypeMax",
                               [] {
                                   lv_init();
                                   static TestPanel* panel =
                                       new TestPanel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
                                   flex_layout_alloc(module_test_screen(*panel), FlexLayoutTypeMax);
                               }},
                    MisuseCase{"CrossSpaceEvenly",
                               [] {
                                   flex_layout_set_align(misuse_layout(), FlexLayoutAlignStart,
                                                         FlexLayoutAlignSpaceEvenly, FlexLayoutAlignStart);
                               }},
                    MisuseCase{"NullChild",
                               [] { flex_layout_set_child_widget_grow(misuse_layout(), nullptr, 1); }},
                    MisuseCase{"NullParent", [] { flex_layout_alloc(nullptr, FlexLayoutTypeRow); }}),
    misuse_case_name);
