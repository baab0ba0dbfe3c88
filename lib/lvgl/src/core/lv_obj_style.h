#pragma once
// Styles of objects. The value of a property for a part of an object is found in this order:
// 1. among the object's styles for that part whose state the object has in full (a style for
//    FOCUSED | CHECKED needs both), the one with the highest state value wins (DISABLED 0x80 over
//    FOCUSED 0x02 over DEFAULT 0); among equal states, a local value before an added style, a later
//    added style before an earlier one;
// 2. for an inherited property (the text ones) with no such style, the parent's main part, the same way;
// 3. the property's default: background white at opacity 0, text black and opaque, opacity 255, no
//    paddings or margins; width and height from the class (the nearest class with a non-zero default).

#include "../misc/lv_style.h"
#include "lv_obj.h"

// Adds `style` (kept by the caller, not copied) for `selector` (a part or'ed with a state).
void lv_obj_add_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector);
// Removes `style` (any style, local values included, when null) for `selector` (LV_PART_ANY and
// LV_STATE_ANY match every part and state).
void lv_obj_remove_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t* obj);
// Tells the objects that use `style` (every object when null) that it changed.
void lv_obj_report_style_change(lv_style_t* style);
// LV_EVENT_STYLE_CHANGED to the object, and to its descendants when the property is inherited; a new
// layout when the property needs one. Nothing while the object is being created.
void lv_obj_refresh_style(lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop);

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector);

static inline lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector) {
    return selector & LV_PART_MASK;
}
static inline lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector) {
    return selector & LV_STATE_MASK;
}

#define LV_OBJ_STYLE_GET_NUM(type, v) ((type)(v).num)
#define LV_OBJ_STYLE_GET_COLOR(type, v) ((v).color)
#define LV_OBJ_STYLE_GET_PTR(type, v) ((type)(v).ptr)

#define X(name, PROP, type, kind, flags)                                                                     \
    static inline void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector) {    \
        lv_style_value_t v;                                                                                  \
        v.LV_STYLE_FIELD_##kind = LV_STYLE_VALUE_##kind(value);                                              \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##PROP, v, selector);                                      \
    }                                                                                                        \
    static inline type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {                        \
        return LV_OBJ_STYLE_GET_##kind(type, lv_obj_get_style_prop(obj, part, LV_STYLE_##PROP));             \
    }
#include "../misc/lv_style_props.h"
#undef X

static inline void lv_obj_set_style_size(lv_obj_t* obj, int32_t width, int32_t height,
                                         lv_style_selector_t selector) {
    lv_obj_set_style_width(obj, width, selector);
    lv_obj_set_style_height(obj, height, selector);
}
static inline void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
static inline void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
}
static inline void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
static inline void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}
static inline void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_left(obj, value, selector);
    lv_obj_set_style_margin_right(obj, value, selector);
    lv_obj_set_style_margin_top(obj, value, selector);
    lv_obj_set_style_margin_bottom(obj, value, selector);
}
