#pragma once
// Inside the binary font loader: what a loaded font owns, the head's fields, and the map readers.

#include "lv_binfont_parse.h"
#include "lv_font_fmt_txt.h"

// What a loaded font owns; the font comes first so that the font's pointer is the whole.
struct BinFont {
    lv_font_t font;
    lv_font_fmt_txt_dsc_t dsc;
    lv_font_fmt_txt_kern_pair_t pairs;
    lv_font_fmt_txt_kern_classes_t classes;
    lv_font_fmt_txt_cmap_t* cmaps;
    lv_font_fmt_txt_glyph_dsc_t* glyphs;
    uint8_t* bitmap;
    uint8_t* kern_data; // the pairs' ids and values, or the class maps and values, in one block
};

struct BinfontHead {
    uint16_t font_size;
    uint16_t ascent;
    int16_t descent;
    uint16_t default_advance;
    uint16_t kern_scale;
    uint8_t loca_format;
    uint8_t glyph_id_format;
    uint8_t advance_format;
    uint8_t bpp;
    uint8_t xy_bits;
    uint8_t wh_bits;
    uint8_t advance_bits;
    uint8_t compression;
    uint8_t subpx;
    int16_t underline_position;
    uint16_t underline_thickness;
};

inline uint16_t binfont_le16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
inline uint32_t binfont_le32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The character maps: headers and data inside the record, letters rising inside their range, every glyph
// they name below `glyph_cnt`.
bool binfont_parse_cmap(const BinfontRecord& r, uint32_t glyph_cnt, BinFont* f, void* (*alloc)(uint64_t));
// The kerning (formats 0 and 3): arrays inside the record, glyphs below `glyph_cnt`, pairs rising.
bool binfont_parse_kern(const BinfontRecord& r, const BinfontHead& h, uint32_t glyph_cnt, BinFont* f,
                        void* (*alloc)(uint64_t));
