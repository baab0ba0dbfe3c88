#pragma once
// Fonts: what the text code asks of a font (a glyph's box and advance, its bitmap, the line's height and
// base line), with a fallback font for the letters a font lacks.
//
// Bitmaps reach the drawing code in one form whatever the font stores: 8-bit coverage (A8), box_w × box_h
// bytes row after row with no padding, 0 = no ink and 255 = full ink. A font of n bits per pixel maps its
// value v to round(v × 255 / (2^n − 1)), so a 1-bit glyph has only 0 and 255 and draws without
// anti-aliasing. `format` still names the font's own depth.

#include "../misc/lv_types.h"

#ifndef LVGL_VERSION_MAJOR
#define LVGL_VERSION_MAJOR 9
#define LVGL_VERSION_MINOR 0
#define LVGL_VERSION_PATCH 0
#endif
#ifndef LV_VERSION_CHECK
#define LV_VERSION_CHECK(x, y, z)                                                                            \
    (x == LVGL_VERSION_MAJOR &&                                                                              \
     (y < LVGL_VERSION_MINOR || (y == LVGL_VERSION_MINOR && z <= LVGL_VERSION_PATCH)))
#endif

typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0,
    LV_FONT_GLYPH_FORMAT_A1 = 0x01,
    LV_FONT_GLYPH_FORMAT_A2 = 0x02,
    LV_FONT_GLYPH_FORMAT_A3 = 0x03,
    LV_FONT_GLYPH_FORMAT_A4 = 0x04,
    LV_FONT_GLYPH_FORMAT_A8 = 0x08,
} lv_font_glyph_format_t;

typedef enum {
    LV_FONT_SUBPX_NONE = 0,
    LV_FONT_SUBPX_HOR,
    LV_FONT_SUBPX_VER,
    LV_FONT_SUBPX_BOTH,
} lv_font_subpx_t;

typedef enum {
    LV_FONT_KERNING_NORMAL = 0,
    LV_FONT_KERNING_NONE,
} lv_font_kerning_t;

typedef struct _lv_font_t lv_font_t;

typedef struct {
    const lv_font_t* resolved_font; // the font the glyph was found in (the font or one of its fallbacks)
    uint16_t adv_w;                 // pixels to the next letter, kerning with it included
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x; // from the pen position to the box's left edge
    int16_t ofs_y; // from the base line up to the box's bottom edge
    lv_font_glyph_format_t format;
    uint8_t is_placeholder; // the letter is missing: the box is the placeholder's, there is no bitmap
    union {
        uint32_t index; // the glyph's number inside the resolved font
        const void* src;
    } gid;
} lv_font_glyph_dsc_t;

struct _lv_font_t {
    // Fills `dsc` for `letter` followed by `letter_next` (0: none); false when the font lacks the letter.
    bool (*get_glyph_dsc)(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter,
                          uint32_t letter_next);
    // Writes the glyph's A8 coverage into `buf` (box_w × box_h bytes) and returns it; null on failure.
    const uint8_t* (*get_glyph_bitmap)(lv_font_glyph_dsc_t* dsc, uint8_t* buf);
    int32_t line_height; // the height a line of this font takes
    int32_t base_line;   // the base line, measured up from the bottom of the line
    uint8_t subpx;       // lv_font_subpx_t
    uint8_t kerning;     // lv_font_kerning_t
    int8_t underline_position;
    int8_t underline_thickness;
    const void* dsc; // the font format's own data
    const lv_font_t* fallback;
    void* user_data;
};

// A letter the font and its fallbacks lack gives false and an empty glyph: no box, no advance,
// is_placeholder set and the first font as resolved_font. Whether a text shows anything for it is the text
// code's choice.
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter,
                           uint32_t letter_next);
// The A8 bitmap of a glyph described by lv_font_get_glyph_dsc; null for a placeholder or on failure.
const uint8_t* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* dsc, uint8_t* buf);
// The advance of `letter` before `letter_next` (kerning included); 0 for a letter no font has.
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t* font);
void lv_font_set_kerning(lv_font_t* font, lv_font_kerning_t kerning);
