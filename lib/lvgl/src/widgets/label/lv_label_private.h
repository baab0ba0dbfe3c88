#pragma once
// The label's record, for the label's own files and for classes built on it.

#include "../../core/lv_obj_private.h"
#include "../../misc/lv_anim.h"
#include "lv_label.h"

typedef struct {
    lv_obj_t obj;
    char* text;          // the label's own copy, or the caller's text when static_text
    char* dots_text;     // DOTS: what is drawn instead of `text` when it does not fit; else null
    lv_point_t offset;   // where the text is moved to by the scrolling
    int32_t scroll_span; // SCROLL_CIRCULAR: text width + gap, where the copy starts; else 0
    // The parameters of the scrolling last started (to restart it only when they change).
    int32_t anim_end;
    uint32_t anim_duration;
    const lv_anim_t* anim_template;
    lv_label_long_mode_t long_mode;
    uint8_t static_text : 1;
    uint8_t anim_started : 1;
    // The text's size last measured for the layout and what it was measured with: a layout pass asks
    // every label for its size, mostly unchanged. Dropped when the text changes (also in place, as
    // lv_label_set_text_static(obj, NULL) tells); the styles are part of the key.
    struct {
        const char* text;
        const lv_font_t* font;
        int32_t letter_space, line_space, max_width;
        uint32_t flag;
        lv_point_t size;
        bool valid;
    } size_cache;
} lv_label_t;

// For the label's files: what changed of the text, its styles or size is laid out again (the DOTS text,
// the scrolling); `text_changed` restarts the scrolling even when its parameters stay.
void lv_label_refresh_long_mode(lv_obj_t* obj, bool text_changed);
// The text flag and the wrapping width (in pixels; ignored with LV_TEXT_FLAG_EXPAND) the label's size
// rule gives for a box of `width` pixels.
void lv_label_get_wrap(const lv_obj_t* obj, int32_t width, int32_t* max_width, uint32_t* flag);
