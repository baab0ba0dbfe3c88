#pragma once
// A small handmade font for the text tests, in 1 and 4 bits per pixel with the same metrics:
//   line height 6, base line 1 (a line's rows 0..5, the base line under row 4);
//   ' ' 2 wide, no box; '.' 2 wide, a 1 × 1 box on the base line;
//   'a'..'z' 4 wide, the 3 × 4 box kLetter (rows 1..4 of the line); 'k' before 'a' is kerned by −1;
//   U+0416 (Cyrillic Zhe, two bytes in UTF-8) 6 wide, the 5 × 5 box kZhe (rows 0..4);
//   U+2026 (ellipsis, three bytes) 6 wide, the 5 × 1 box "#.#.#" on the base line (row 4);
//   U+25A0 (black square) 21 wide, a full 20 × 20 box from the base line up (larger than a line).
// Patterns give each pixel's 4-bit value ('0'..'9', 'A'..'F'; '.' is 0, '#' is F); the 1-bit font sets
// the pixels of value 8 and above.

#include "lvgl.h"

#include <string>
#include <vector>

namespace label_test {

// Letters, from the top row.
inline const char* const kLetter[] = {"F08", "4F1", "F0F", "080"};
inline const char* const kZhe[] = {"#.#.#", ".###.", "..#..", ".###.", "#.#.#"};
inline const char* const kDot[] = {"#"};
inline const char* const kEllipsis[] = {"#.#.#"};
#define LABEL_TEST_ROW20 "####################"
inline const char* const kBlock[] = {LABEL_TEST_ROW20, LABEL_TEST_ROW20, LABEL_TEST_ROW20, LABEL_TEST_ROW20,
                                     LABEL_TEST_ROW20, LABEL_TEST_ROW20, LABEL_TEST_ROW20, LABEL_TEST_ROW20,
                                     LABEL_TEST_ROW20, LABEL_TEST_ROW20, LABEL_TEST_ROW20, LABEL_TEST_ROW20,
                                     LABEL_TEST_ROW20, LABEL_TEST_ROW20, LABEL_TEST_ROW20, LABEL_TEST_ROW20,
                                     LABEL_TEST_ROW20, LABEL_TEST_ROW20, LABEL_TEST_ROW20, LABEL_TEST_ROW20};
#undef LABEL_TEST_ROW20

inline int pattern_value(char c) {
    if(c == '#') {
        return 15;
    }
    if(c == '.') {
        return 0;
    }
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

// The coverage (0..255) a pixel of the pattern has in the font of `bpp` bits.
inline int pattern_coverage(char c, int bpp) {
    const int v = pattern_value(c);
    if(bpp == 1) {
        return v >= 8 ? 255 : 0;
    }
    return (v * 255 + 7) / 15;
}

class TestFont {
  public:
    explicit TestFont(int bpp) : bpp_(bpp) {
        glyphs_.push_back({});        // glyph 0: none
        add(2, nullptr, 0, 0, 0);     // 1 ' '
        add(2, kDot, 1, 1, 0);        // 2 '.'
        for(int i = 0; i < 26; i++) { // 3.. 'a'..'z'
            add(4, kLetter, 3, 4, 0);
        }
        add(6, kZhe, 5, 5, 0);      // 29 U+0416
        add(6, kEllipsis, 5, 1, 0); // 30 U+2026
        add(21, kBlock, 20, 20, 0); // 31 U+25A0
        cmaps_[0] = tiny(' ', 1, 1);
        cmaps_[1] = tiny('.', 1, 2);
        cmaps_[2] = tiny('a', 26, 3);
        cmaps_[3] = tiny(0x416, 1, 29);
        cmaps_[4] = tiny(0x2026, 1, 30);
        cmaps_[5] = tiny(0x25A0, 1, 31);
        kern_ids_[0] = 3 + ('k' - 'a');
        kern_ids_[1] = 3;
        kern_values_[0] = -16;
        kern_ = {.glyph_ids = kern_ids_, .values = kern_values_, .pair_cnt = 1, .glyph_ids_size = 0};
        dsc_ = {};
        dsc_.glyph_bitmap = bitmap_.data();
        dsc_.glyph_dsc = glyphs_.data();
        dsc_.cmaps = cmaps_;
        dsc_.kern_dsc = &kern_;
        dsc_.kern_scale = 16;
        dsc_.cmap_num = 6;
        dsc_.bpp = (uint16_t)bpp;
        dsc_.bitmap_format = LV_FONT_FMT_TXT_PLAIN;
        dsc_.glyph_cnt = (uint32_t)glyphs_.size();
        dsc_.bitmap_size = (uint32_t)bitmap_.size();
        font_ = {};
        font_.get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt;
        font_.get_glyph_bitmap = lv_font_get_bitmap_fmt_txt;
        font_.line_height = 6;
        font_.base_line = 1;
        font_.dsc = &dsc_;
    }
    TestFont(const TestFont&) = delete;
    TestFont& operator=(const TestFont&) = delete;

    const lv_font_t* font() const {
        return &font_;
    }

  private:
    static lv_font_fmt_txt_cmap_t tiny(uint32_t start, uint16_t length, uint16_t glyph) {
        return {.range_start = start,
                .range_length = length,
                .glyph_id_start = glyph,
                .unicode_list = nullptr,
                .glyph_id_ofs_list = nullptr,
                .list_length = 0,
                .type = LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY};
    }

    // A glyph `adv` pixels wide whose box is the pattern (w × h), packed MSB first from a new byte.
    void add(int adv, const char* const* rows, int w, int h, int ofs_y) {
        lv_font_fmt_txt_glyph_dsc_t g = {};
        g.bitmap_index = (uint32_t)bitmap_.size();
        g.adv_w = (uint32_t)adv * 16;
        g.box_w = (uint16_t)w;
        g.box_h = (uint16_t)h;
        g.ofs_y = (int16_t)ofs_y;
        glyphs_.push_back(g);
        uint32_t acc = 0;
        int bits = 0;
        for(int y = 0; y < h; y++) {
            for(int x = 0; x < w; x++) {
                const int v = pattern_value(rows[y][x]);
                acc = (acc << bpp_) | (uint32_t)(bpp_ == 1 ? (v >= 8 ? 1 : 0) : v);
                bits += bpp_;
                if(bits == 8) {
                    bitmap_.push_back((uint8_t)acc);
                    acc = 0;
                    bits = 0;
                }
            }
        }
        if(bits > 0) {
            bitmap_.push_back((uint8_t)(acc << (8 - bits)));
        }
    }

    int bpp_;
    std::vector<uint8_t> bitmap_;
    std::vector<lv_font_fmt_txt_glyph_dsc_t> glyphs_;
    lv_font_fmt_txt_cmap_t cmaps_[6];
    uint8_t kern_ids_[2];
    int8_t kern_values_[1];
    lv_font_fmt_txt_kern_pair_t kern_;
    lv_font_fmt_txt_dsc_t dsc_;
    lv_font_t font_;
};

} // namespace label_test
