// The flex box: sized by its children as they flow in a row or a column, its alignment and spacing on the
// right axis, and the checks that stop the system (an alignment or spacing before the flow, values out of
// range).

#include "../module_test.h"
#include "flex_box_i.h"
#include "misuse.h"

namespace {

// A box with two children of 10 x 4 and 6 x 2 on the screen.
struct TwoChildren {
    FlexBox* box;
    Widget* a;
    Widget* b;
};

TwoChildren two_children(Widget* screen) {
    TwoChildren t;
    t.box = flex_box_alloc(screen);
    t.a = widget_alloc(flex_box_get_base(t.box));
    widget_set_size(t.a, 10, 4);
    t.b = widget_alloc(flex_box_get_base(t.box));
    widget_set_size(t.b, 6, 2);
    return t;
}

} // namespace

TEST(FlexBox, IsAWidgetOfItsOwnClassSizedByItsContent) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        FlexBox* box = flex_box_alloc(module_test_screen(panel));
        lv_obj_t* obj = module_test_obj(flex_box_get_base(box));
        EXPECT_TRUE(widget_is_widget(obj));
        EXPECT_STREQ(lv_obj_get_class(obj)->name, "widget-flex-box");
        EXPECT_EQ(lv_obj_get_style_width(obj, LV_PART_MAIN), LV_SIZE_CONTENT);
        EXPECT_EQ(lv_obj_get_style_height(obj, LV_PART_MAIN), LV_SIZE_CONTENT);
        EXPECT_EQ(lv_obj_get_style_layout(obj, LV_PART_MAIN), LV_LAYOUT_NONE);
    });
}

TEST(FlexBox, ARowPutsItsChildrenSideBySideWithTheSpacingBetweenThem) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        TwoChildren t = two_children(module_test_screen(panel));
        flex_box_set_flow(t.box, FlexBoxFlowRow);
        flex_box_set_align(t.box, FlexBoxAlignStart, FlexBoxAlignEnd);
        flex_box_set_spacing(t.box, 3);
        lv_obj_update_layout(module_test_obj(t.a));
        EXPECT_EQ(lvgl_test_box(module_test_obj(flex_box_get_base(t.box))), "0,0 19x4");
        EXPECT_EQ(lvgl_test_box(module_test_obj(t.a)), "0,0 10x4");
        EXPECT_EQ(lvgl_test_box(module_test_obj(t.b)), "13,2 6x2"); // at the cross end
    });
}

TEST(FlexBox, AColumnStacksItsChildrenWithTheSpacingAsTheRowGap) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        TwoChildren t = two_children(module_test_screen(panel));
        flex_box_set_flow(t.box, FlexBoxFlowColumn);
        flex_box_set_align(t.box, FlexBoxAlignStart, FlexBoxAlignCenter);
        flex_box_set_spacing(t.box, 1);
        lv_obj_update_layout(module_test_obj(t.a));
        lv_obj_t* obj = module_test_obj(flex_box_get_base(t.box));
        EXPECT_EQ(lv_obj_get_style_pad_row(obj, LV_PART_MAIN), 1);
        EXPECT_EQ(lv_obj_get_style_pad_column(obj, LV_PART_MAIN), 0);
        EXPECT_EQ(lvgl_test_box(obj), "0,0 10x7");
        EXPECT_EQ(lvgl_test_box(module_test_obj(t.a)), "0,0 10x4");
        EXPECT_EQ(lvgl_test_box(module_test_obj(t.b)), "2,5 6x2"); // centred across
    });
}

TEST(FlexBox, FreeingDeletesTheBoxWithItsChildren) {
    lvgl_test_run([] {
        TestPanel panel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
        Widget* screen = module_test_screen(panel);
        const size_t heap = xPortGetFreeHeapSize();
        TwoChildren t = two_children(screen);
        flex_box_set_flow(t.box, FlexBoxFlowRow);
        flex_box_free(t.box);
        EXPECT_EQ(lv_obj_get_child_count(module_test_obj(screen)), 0u);
        EXPECT_EQ(xPortGetFreeHeapSize(), heap);
    });
}

class FlexBoxMisuse : public MisuseTest {};

TEST_P(FlexBoxMisuse, StopsTheSystem) {
    expect_stops_the_system();
}

namespace {

FlexBox* misuse_box() {
    lv_init();
    static TestPanel* panel = new TestPanel(LV_COLOR_FORMAT_RGB888, kPanelWidth, kPanelHeight);
    return flex_box_alloc(module_test_screen(*panel));
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, FlexBoxMisuse,
    testing::Values(MisuseCase{"AlignBeforeFlow",
                               [] {
                                   flex_box_set_align(misuse_box(), FlexBoxAlignStart, FlexBoxAlignStart);
                               }},
                    MisuseCase{"SpacingBeforeFlow", [] { flex_box_set_spacing(misuse_box(), 2); }},
                    MisuseCase{"FlowMax", [] { flex_box_set_flow(misuse_box(), FlexBoxFlowMax); }},
                    MisuseCase{"MainAlignMax",
                               [] {
                                   FlexBox* box = misuse_box();
                                   flex_box_set_flow(box, FlexBoxFlowRow);
                                   flex_box_set_align(box, FlexBoxAlignMax, FlexBoxAlignStart);
                               }},
                    MisuseCase{"CrossAlignMax",
                               [] {
                                   FlexBox* box = misuse_box();
                                   flex_box_set_flow(box, FlexBoxFlowRow);
                                   flex_box_set_align(box, FlexBoxAlignStart, FlexBoxAlignMax);
                               }},
                    MisuseCase{"NullParent", [] { flex_box_alloc(nullptr); }},
                    MisuseCase{"NullBox", [] { flex_box_set_flow(nullptr, FlexBoxFlowRow); }}),
    misuse_case_name);
