// The label's speed and height settings.

#include "lv_label_ext.h"

#include "core/check.h"

void lv_label_ext_set_anim_speed(lv_obj_t* label, uint32_t px_per_min) {
    zeli_check(label);
    zeli_check(px_per_min != 0);
    const lv_font_t* font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    // Without a font there is no text to move: only the width counts.
    const int32_t gap =
        font != nullptr ? LV_LABEL_CIRCULAR_GAP_SPACES * lv_font_get_glyph_width(font, ' ', 0) : 0;
    const uint64_t span = (uint64_t)(lv_obj_get_self_width(label) + gap);
    const uint32_t duration = (uint32_t)(span * 60000u / px_per_min);
    if(duration != lv_obj_get_style_anim_duration(label, LV_PART_MAIN)) {
        lv_obj_set_style_anim_duration(label, duration, LV_PART_MAIN);
        lv_obj_send_event(label, LV_EVENT_STYLE_CHANGED, nullptr);
    }
}

void lv_label_ext_set_max_lines(lv_obj_t* label, uint32_t max_lines) {
    zeli_check(label);
    zeli_check(max_lines != 0);
    // Without a font a line has no height (and the label no text to show).
    const lv_font_t* font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    const int32_t line_height = font != nullptr ? lv_font_get_line_height(font) : 0;
    const int32_t line_space = lv_obj_get_style_text_line_space(label, LV_PART_MAIN);
    const int32_t lines = (int32_t)max_lines;
    lv_obj_set_style_max_height(label, line_space * (lines - 1) + lines * line_height, LV_PART_MAIN);
}
