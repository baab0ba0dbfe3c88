#pragma once
// Drawing text into a layer: the lines of lv_text.h laid out in an area, each letter's glyph blended
// through its coverage (lv_draw_sw_blend_mask), so 1-bit glyphs draw without anti-aliasing and deeper ones
// blend their coverage.
//
// Placement. Line n (from 0) has its top at area.y1 + ofs_y + n × (line height + line space) and its pen
// starts at area.x1 + ofs_x, moved by the alignment within the area's width: CENTER by (width − line
// width) / 2 (rounded down), RIGHT by width − line width, LEFT and AUTO not at all (no right-to-left
// text here). A line wider than the area starts at the left edge whatever the alignment. A glyph's box
// starts ofs_x right of the pen; its bottom edge lies ofs_y above the base line, which is base_line up
// from the bottom of the line. The pen moves on by the glyph's advance (kerning with the next letter
// included), plus the letter space after a letter of non-zero width.
//
// A letter that neither the font nor its fallbacks have draws nothing and takes no room. Line breaks draw
// nothing. Every pixel written lies inside the layer's clip area (and buffer); `area` places the text but
// does not clip it.

#include "../misc/lv_style.h"
#include "../misc/lv_text.h"
#include "lv_draw.h"

typedef struct {
    lv_draw_dsc_base_t base;
    const char* text;
    uint32_t text_length; // bytes of `text` to draw; 0: up to its terminating zero
    const lv_font_t* font;
    lv_color_t color;
    lv_opa_t opa;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;
    int32_t ofs_y;
    lv_text_align_t align;
    lv_text_flag_t flag; // LV_TEXT_FLAG_EXPAND: lines end only at line breaks, not at the area's width
} lv_draw_label_dsc_t;

// Black, opaque, no text, no font, no spaces or offsets, left aligned, lines wrapped at the area's width.
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
// Draws dsc->text in `area` as described above. Nothing without a text, a font, or above LV_OPA_MIN
// opacity.
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* area);
// Draws one letter with its pen at `point` (x) and its line's top at `point` (y).
void lv_draw_character(lv_layer_t* layer, lv_draw_label_dsc_t* dsc, const lv_point_t* point,
                       uint32_t unicode_letter);
