#pragma once
// Label: a widget that shows a text of its own in a font of the font registry. Sized by its content (the
// default) it shows the text on one line at its natural size; given a width or height, by a size of its
// own or by its parent's layout (a flex grow factor), the text fills that size.
//
// A label opens the "font_registry" record for its life and gives back the font it took when it gets
// another one or is deleted. Every call takes a non-null label and runs under the GUI lock.

#include "widget.h"

#include <stdarg.h>

typedef struct Label Label;
typedef struct _lv_obj_class_t lv_obj_class_t;

// The graphics layer's class of a label, by which the displays' themes tell it apart. Class
// "widget-label": base the widget, content x content by default, not scrollable.
extern const lv_obj_class_t label_lvgl_class;

typedef enum {
    TextAlignAuto = 0,
    TextAlignLeft = 1,
    TextAlignCenter = 2,
    TextAlignRight = 3,
    TextAlignMax = 4,
} TextAlign;

// What a text does that does not fit the label's box (one to one onto the graphics layer's long modes).
typedef enum {
    LabelLongContentModeWrap = 0,           // wrapped onto more lines, cut at the box
    LabelLongContentModeDots = 1,           // wrapped, the last line that fits ends in "..."
    LabelLongContentModeScroll = 2,         // one line moving to its end and back
    LabelLongContentModeScrollCircular = 3, // one line moving on for ever, followed by itself
    LabelLongContentModeClip = 4,           // wrapped, cut at the box
    LabelLongContentModeCount = 5,
} LabelLongContentMode;

// A label with an empty text as the last child of `parent` (non-null); it is deleted with its parent.
Label* label_alloc(Widget* parent);
// Deletes the label.
void label_free(Label* label);
Widget* label_get_base(Label* label);

// Shows a copy of `text` (non-null; it may be the label's own current text).
void label_set_text(Label* label, const char* text);
// Shows the text formatted from `format` (non-null) like printf.
void label_set_text_fmt(Label* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text's colour (r, g, b) and opacity (a).
void label_set_text_color(Label* label, Color color);
// The font of `font_path` (non-null) from the font registry; the label's previous font goes back first.
void label_set_font(Label* label, const char* font_path);
// The lines' place within the label's width; `align` below TextAlignMax.
void label_set_text_align(Label* label, TextAlign align);
// Extra pixels between two lines.
void label_set_line_spacing(Label* label, int32_t spacing);
// `mode` below LabelLongContentModeCount.
void label_set_long_content_mode(Label* label, LabelLongContentMode mode);
// The scrolling modes' wait before the text first moves, and before each repeat (0 by default).
void label_set_long_content_anim_start_delay(Label* label, uint32_t delay_ms);
void label_set_long_content_anim_repeat_delay(Label* label, uint32_t delay_ms);
