#include "flex_box_i.h"

#include "core/check.h"

namespace {

lv_obj_t* flex_box_obj(FlexBox* box) {
    zeli_check(box);
    return &box->base.base;
}

// Whether `flow` runs along the y axis (the column flows, wrapping and reversed ones included).
bool flex_box_flow_is_column(lv_flex_flow_t flow) {
    return (flow & LV_FLEX_FLOW_COLUMN) != 0;
}

lv_flex_align_t flex_box_align_map(FlexBoxAlign align) {
    // In the order of FlexBoxAlign.
    static const lv_flex_align_t map[FlexBoxAlignMax] = {LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END,
                                                         LV_FLEX_ALIGN_CENTER};
    return map[align];
}

void flex_box_check_flex(lv_obj_t* obj) {
    zeli_check(lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX);
}

} // namespace

const lv_obj_class_t flex_box_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-flex-box",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(FlexBox),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

FlexBox* flex_box_alloc(Widget* parent) {
    zeli_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&flex_box_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<FlexBox*>(obj);
}

void flex_box_free(FlexBox* box) {
    lv_obj_delete(flex_box_obj(box));
}

Widget* flex_box_get_base(FlexBox* box) {
    zeli_check(box);
    return &box->base;
}

void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow) {
    lv_obj_t* obj = flex_box_obj(box);
    zeli_check(flow == FlexBoxFlowRow || flow == FlexBoxFlowColumn);
    lv_obj_set_flex_flow(obj, flow == FlexBoxFlowColumn ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
}

void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross) {
    lv_obj_t* obj = flex_box_obj(box);
    zeli_check(main < FlexBoxAlignMax);
    zeli_check(cross < FlexBoxAlignMax);
    flex_box_check_flex(obj);
    // The track place is kept: with a single track it has no effect.
    lv_obj_set_flex_align(obj, flex_box_align_map(main), flex_box_align_map(cross),
                          lv_obj_get_style_flex_track_place(obj, LV_PART_MAIN));
}

void flex_box_set_spacing(FlexBox* box, int32_t spacing) {
    lv_obj_t* obj = flex_box_obj(box);
    flex_box_check_flex(obj);
    if(flex_box_flow_is_column(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN))) {
        lv_obj_set_style_pad_row(obj, spacing, LV_PART_MAIN);
    } else {
        lv_obj_set_style_pad_column(obj, spacing, LV_PART_MAIN);
    }
}
