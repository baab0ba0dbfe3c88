#pragma once
// The label: an object that shows a text in the text styles of its main part (font, colour, opacity,
// letter and line space, alignment; inherited from the parents when not set), laid out by lv_text.h's
// rules inside its content area (its box within the paddings).
//
// Size. Sized by its content (the default, LV_SIZE_CONTENT both ways) a label is as wide as its widest
// line and as high as its lines (lines × line height + (lines − 1) × line space). The lines end at the
// text's line breaks, and also at the content width:
//  - with a width that is not LV_SIZE_CONTENT (a number, a percentage), the width of the content area;
//  - with LV_SIZE_CONTENT and a maximum width in pixels, that maximum less the paddings;
//  - else nowhere (one line per line break), and in the SCROLL modes never.
// A new text, font or spacing gives a new layout, so that objects aligned to the label follow it.
//
// Long modes, for a text that does not fit the label's box:
//  - WRAP (the default): the lines wrap as above; what lies beyond the box is cut.
//  - DOTS: the lines wrap; when they are more than the content height holds, the last line that fits
//    whole (at least the first) ends in "..." with as many of its letters as fit before the dots within
//    the content width, and the lines after it are not drawn.
//  - SCROLL: no wrapping; a text wider than the content area moves left until its end meets the area's
//    right edge and back, again and again.
//  - SCROLL_CIRCULAR: no wrapping; a text wider than the content area moves left for ever, followed by
//    a copy of itself LV_LABEL_CIRCULAR_GAP_SPACES widths of a space later.
//  - CLIP: the lines wrap; what lies beyond the box is cut.
// The scrolling is an lv_anim_t of the label's text offset, restarted when the text, the size or one of
// its parameters changes. Its template is the main part's `anim` style when set (its delay, repeat delay,
// repeat count, path and early apply are used), else no delay, no repeat delay, endless repeats and the
// linear path. Its duration, for the way there (SCROLL: the way back takes as long) or for one loop
// (SCROLL_CIRCULAR), is the `anim_duration` style when not 0, else the distance at
// LV_LABEL_DEF_SCROLL_SPEED pixels a second (distance × 1000 / speed ms, rounded down).
//
// Drawing: in LV_EVENT_DRAW_MAIN, through lv_draw_label at the text opacity mixed with the recursive
// opacity, cut to the label's box (and whatever its parents cut).

#include "../../core/lv_obj.h"
#include "../../misc/lv_types.h"

#include <stdarg.h>

typedef enum {
    LV_LABEL_LONG_MODE_WRAP,
    LV_LABEL_LONG_MODE_DOTS,
    LV_LABEL_LONG_MODE_SCROLL,
    LV_LABEL_LONG_MODE_SCROLL_CIRCULAR,
    LV_LABEL_LONG_MODE_CLIP,
} lv_label_long_mode_t;

// The names of the earlier versions of the library.
#define LV_LABEL_LONG_WRAP LV_LABEL_LONG_MODE_WRAP
#define LV_LABEL_LONG_DOT LV_LABEL_LONG_MODE_DOTS
#define LV_LABEL_LONG_SCROLL LV_LABEL_LONG_MODE_SCROLL
#define LV_LABEL_LONG_SCROLL_CIRCULAR LV_LABEL_LONG_MODE_SCROLL_CIRCULAR
#define LV_LABEL_LONG_CLIP LV_LABEL_LONG_MODE_CLIP

// Pixels a second of the scrolling when the style gives no duration.
#ifndef LV_LABEL_DEF_SCROLL_SPEED
#define LV_LABEL_DEF_SCROLL_SPEED 25
#endif
// The gap before the copy of a circular text, in widths of a space of the label's font.
#define LV_LABEL_CIRCULAR_GAP_SPACES 3
// What ends the last line in DOTS mode.
#define LV_LABEL_DOTS "..."

// The label class ("label"): sized by its content, not clickable.
extern const lv_obj_class_t lv_label_class;

// A label showing "Text", the library's placeholder.
lv_obj_t* lv_label_create(lv_obj_t* parent);
// Copies `text` (which may point into the label's own text); a null text keeps the text and lays it out
// again.
void lv_label_set_text(lv_obj_t* obj, const char* text);
// Formats like printf into a text of the label's own.
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void lv_label_set_text_vfmt(lv_obj_t* obj, const char* fmt, va_list args);
// Shows `text` without copying it: the caller keeps it alive and unchanged (or calls this again after a
// change); a null text lays the current text out again.
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
const char* lv_label_get_text(const lv_obj_t* obj);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);
