#pragma once
// The font format the font converter writes as C source (--format lvgl), and the one the binary font
// loader builds in memory: glyph descriptors, character maps, kerning and the glyphs' bitmaps.
//
// Bitmaps: each glyph's pixels start on a byte, MSB first, `bpp` bits a pixel, rows following each other
// without padding. Compressed glyphs hold the RLE stream instead (see lv_font_fmt_txt_rle.h).

#include "lv_font.h"

#ifndef LV_ATTRIBUTE_LARGE_CONST
#define LV_ATTRIBUTE_LARGE_CONST
#endif

typedef struct {
    uint32_t bitmap_index; // the byte where the glyph's bitmap starts
    uint32_t adv_w;        // advance in 1/16 pixels
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y; // from the base line up to the box's bottom
} lv_font_fmt_txt_glyph_dsc_t;

typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL = 0,
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL = 1,
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY = 2,
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY = 3,
} lv_font_fmt_txt_cmap_type_t;

typedef enum {
    LV_FONT_FMT_TXT_PLAIN = 0,
    LV_FONT_FMT_TXT_COMPRESSED = 1,
    LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER = 2,
} lv_font_fmt_txt_bitmap_format_t;

// Letters range_start … range_start + range_length − 1. FORMAT0: glyph = glyph_id_start + a byte of
// glyph_id_ofs_list (indexed by letter − range_start; 0 means none); FORMAT0_TINY: glyph_id_start +
// (letter − range_start). SPARSE: unicode_list holds the letters (− range_start, rising, list_length of
// them); FULL adds glyph_id_ofs_list (uint16_t) for each, TINY numbers them in order.
typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t* unicode_list;
    const void* glyph_id_ofs_list;
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

// Kerning pairs sorted by (left, right); glyph_ids holds left, right of each pair as two bytes
// (glyph_ids_size 0) or two uint16_t (1). Values are signed 4.4 fixed point, scaled by kern_scale.
typedef struct {
    const void* glyph_ids;
    const int8_t* values;
    uint32_t pair_cnt : 30;
    uint32_t glyph_ids_size : 2;
} lv_font_fmt_txt_kern_pair_t;

// Kerning by classes: class 0 is "no kerning"; the value of classes l, r (from 1) is
// class_pair_values[(l − 1) × right_class_cnt + (r − 1)].
typedef struct {
    const int8_t* class_pair_values;
    const uint8_t* left_class_mapping;
    const uint8_t* right_class_mapping;
    uint8_t left_class_cnt;
    uint8_t right_class_cnt;
} lv_font_fmt_txt_kern_classes_t;

typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc;
    const lv_font_fmt_txt_cmap_t* cmaps;
    const void* kern_dsc; // lv_font_fmt_txt_kern_pair_t or lv_font_fmt_txt_kern_classes_t (kern_classes 1)
    uint16_t kern_scale;  // 12.4 fixed point
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;
    uint16_t kern_classes : 1;
    uint16_t bitmap_format : 2;
    // Not written by the converter: the number of glyph descriptors, 0 when unknown. A font that sets it
    // has every glyph number checked against it.
    uint32_t glyph_cnt;
    // Not written by the converter either: the bytes of glyph_bitmap, 0 when unknown. A font that sets it
    // has no glyph read beyond them.
    uint32_t bitmap_size;
} lv_font_fmt_txt_dsc_t;

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out,
                                   uint32_t unicode_letter, uint32_t unicode_letter_next);
const uint8_t* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, uint8_t* buf);
