#include "flex_layout_i.h"

#include "core/check.h"

namespace {

constexpr int32_t kFlexLayoutAlignCount = FlexLayoutAlignSpaceBetween + 1;

lv_obj_t* flex_layout_obj(FlexLayout* layout) {
    zeli_check(layout);
    return &layout->base.base;
}

bool flex_layout_is_column(const lv_obj_t* obj) {
    return (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_FLOW_COLUMN) != 0;
}

// The child rule. LV_EVENT_CHILD_CREATED reaches every ancestor of a new object, so a layout also hears
// of its grandchildren (a label's inner text, a box's own children): only a new object whose parent is
// this layout is stretched.
void flex_event_callback(lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_obj_t* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    if(child == nullptr || lv_obj_get_parent(child) != obj) {
        return;
    }
    if(flex_layout_is_column(obj)) {
        lv_obj_set_width(child, LV_PCT(100));
    } else {
        lv_obj_set_height(child, LV_PCT(100));
    }
}

void flex_layout_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    lv_obj_add_event_cb(obj, flex_event_callback, LV_EVENT_CHILD_CREATED, nullptr);
}

} // namespace

const lv_obj_class_t flex_layout_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = flex_layout_lvgl_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-flex-layout",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(FlexLayout),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    zeli_check(parent);
    zeli_check(type == FlexLayoutTypeRow || type == FlexLayoutTypeColumn);
    lv_obj_t* obj = lv_obj_class_create_obj(&flex_layout_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    lv_obj_set_flex_flow(obj, type == FlexLayoutTypeColumn ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
    return reinterpret_cast<FlexLayout*>(obj);
}

void flex_layout_free(FlexLayout* layout) {
    lv_obj_delete(flex_layout_obj(layout));
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    zeli_check(layout);
    return &layout->base;
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing) {
    lv_obj_t* obj = flex_layout_obj(layout);
    if(flex_layout_is_column(obj)) {
        lv_obj_set_style_pad_row(obj, spacing, LV_PART_MAIN);
    } else {
        lv_obj_set_style_pad_column(obj, spacing, LV_PART_MAIN);
    }
}

void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross,
                           FlexLayoutAlign track_cross) {
    lv_obj_t* obj = flex_layout_obj(layout);
    zeli_check(main >= 0 && main < kFlexLayoutAlignCount);
    zeli_check(cross == FlexLayoutAlignStart || cross == FlexLayoutAlignEnd ||
               cross == FlexLayoutAlignCenter);
    zeli_check(track_cross >= 0 && track_cross < kFlexLayoutAlignCount);
    lv_obj_set_flex_align(obj, (lv_flex_align_t)main, (lv_flex_align_t)cross, (lv_flex_align_t)track_cross);
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    lv_obj_t* obj = flex_layout_obj(layout);
    zeli_check(child);
    if(lv_obj_get_parent(&child->base) == obj) {
        lv_obj_set_flex_grow(&child->base, grow);
    }
}
