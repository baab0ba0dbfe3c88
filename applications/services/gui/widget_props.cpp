// The widget's setters and getters: each is the graphics-layer property of the same meaning, on the main
// part.

#include "core/check.h"
#include "widget_class.h"

extern const uint8_t align_to_bitmask_lut[AlignMax] = {
    AlignBitmaskLeft | AlignBitmaskTop,         // AlignDefault: the default alignment places at the top left
    AlignBitmaskLeft | AlignBitmaskTop,         // AlignTopLeft
    AlignBitmaskHorCenter | AlignBitmaskTop,    // AlignTopMid
    AlignBitmaskRight | AlignBitmaskTop,        // AlignTopRight
    AlignBitmaskLeft | AlignBitmaskBottom,      // AlignBottomLeft
    AlignBitmaskHorCenter | AlignBitmaskBottom, // AlignBottomMid
    AlignBitmaskRight | AlignBitmaskBottom,     // AlignBottomRight
    AlignBitmaskLeft | AlignBitmaskVerCenter,   // AlignLeftMid
    AlignBitmaskRight | AlignBitmaskVerCenter,  // AlignRightMid
    AlignBitmaskHorCenter | AlignBitmaskVerCenter, // AlignCenter
};

namespace {

lv_obj_t* obj_of(Widget* widget) {
    zeli_check(widget);
    return &widget->base;
}

} // namespace

void widget_set_visible(Widget* widget, bool visible) {
    lv_obj_set_flag(obj_of(widget), LV_OBJ_FLAG_HIDDEN, !visible);
}

bool widget_is_visible(Widget* widget) {
    return !lv_obj_has_flag(obj_of(widget), LV_OBJ_FLAG_HIDDEN);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    lv_obj_set_flag(obj_of(widget), LV_OBJ_FLAG_IGNORE_LAYOUT, ignore);
}

bool widget_does_ignore_layout(Widget* widget) {
    return lv_obj_has_flag(obj_of(widget), LV_OBJ_FLAG_IGNORE_LAYOUT);
}

void widget_set_width(Widget* widget, int32_t width) {
    lv_obj_set_width(obj_of(widget), width);
}

void widget_set_height(Widget* widget, int32_t height) {
    lv_obj_set_height(obj_of(widget), height);
}

void widget_set_size(Widget* widget, int32_t width, int32_t height) {
    lv_obj_set_size(obj_of(widget), width, height);
}

int32_t widget_get_width(Widget* widget) {
    return lv_obj_get_width(obj_of(widget));
}

int32_t widget_get_height(Widget* widget) {
    return lv_obj_get_height(obj_of(widget));
}

void widget_set_max_width(Widget* widget, int32_t width) {
    lv_obj_set_style_max_width(obj_of(widget), width, LV_PART_MAIN);
}

void widget_set_max_height(Widget* widget, int32_t height) {
    lv_obj_set_style_max_height(obj_of(widget), height, LV_PART_MAIN);
}

void widget_set_max_size(Widget* widget, int32_t width, int32_t height) {
    widget_set_max_width(widget, width);
    widget_set_max_height(widget, height);
}

int32_t widget_get_max_width(Widget* widget) {
    return lv_obj_get_style_max_width(obj_of(widget), LV_PART_MAIN);
}

int32_t widget_get_max_height(Widget* widget) {
    return lv_obj_get_style_max_height(obj_of(widget), LV_PART_MAIN);
}

void widget_set_width_content(Widget* widget) {
    lv_obj_set_width(obj_of(widget), LV_SIZE_CONTENT);
}

void widget_set_height_content(Widget* widget) {
    lv_obj_set_height(obj_of(widget), LV_SIZE_CONTENT);
}

void widget_set_size_content(Widget* widget) {
    lv_obj_set_size(obj_of(widget), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
}

void widget_set_align(Widget* widget, Align align) {
    lv_obj_t* obj = obj_of(widget);
    zeli_check(align < AlignMax);
    lv_obj_set_align(obj, (lv_align_t)align);
}

uint8_t widget_align_to_bitmask(Align align) {
    zeli_check(align < AlignMax);
    return align_to_bitmask_lut[align];
}

void widget_set_pos_x(Widget* widget, int32_t x) {
    lv_obj_set_x(obj_of(widget), x);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    lv_obj_set_y(obj_of(widget), y);
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    lv_obj_set_pos(obj_of(widget), x, y);
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    lv_obj_t* obj = obj_of(widget);
    lv_obj_set_style_pad_left(obj, left, LV_PART_MAIN);
    lv_obj_set_style_pad_right(obj, right, LV_PART_MAIN);
    lv_obj_set_style_pad_top(obj, top, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(obj, bottom, LV_PART_MAIN);
}

void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    lv_obj_t* obj = obj_of(widget);
    lv_obj_set_style_margin_left(obj, left, LV_PART_MAIN);
    lv_obj_set_style_margin_right(obj, right, LV_PART_MAIN);
    lv_obj_set_style_margin_top(obj, top, LV_PART_MAIN);
    lv_obj_set_style_margin_bottom(obj, bottom, LV_PART_MAIN);
}

void widget_move_to_foreground(Widget* widget) {
    lv_obj_move_foreground(obj_of(widget));
}

void widget_move_to_background(Widget* widget) {
    lv_obj_move_background(obj_of(widget));
}

void widget_set_scrollbar_enabled(Widget* widget, bool enabled) {
    lv_obj_t* obj = obj_of(widget);
    if(widget->is_scrollbar_enabled != enabled) {
        widget->is_scrollbar_enabled = enabled;
        lv_obj_invalidate(obj); // the scrollbar appears or goes
    }
}

void widget_set_background_color(Widget* widget, Color color) {
    lv_obj_t* obj = obj_of(widget);
    lv_obj_set_style_bg_color(obj, lv_color_make(color.r, color.g, color.b), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(obj, color.a, LV_PART_MAIN);
}

void widget_set_opacity(Widget* widget, uint8_t opacity) {
    lv_obj_set_style_opa(obj_of(widget), opacity, LV_PART_MAIN);
}

void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode) {
    lv_obj_t* obj = obj_of(widget);
    zeli_check(mode < WidgetBlendModesCount);
    lv_obj_set_style_blend_mode(obj, (lv_blend_mode_t)mode, LV_PART_MAIN);
}

WidgetBlendMode widget_get_blend_mode(Widget* widget) {
    return (WidgetBlendMode)lv_obj_get_style_blend_mode(obj_of(widget), LV_PART_MAIN);
}
