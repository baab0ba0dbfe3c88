// The text format's lookups (character maps of every type, kerning by pairs and by classes, fallback
// fonts) over a handmade compiled-in font, and the glyph bitmaps' decoding to coverage.

#include "bit_writer.h"
#include "lvgl.h"

#include "src/font/lv_font_fmt_txt_rle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Glyphs 1..7; every glyph 2 × 2 pixels of 2 bits, glyph n's pixels n−1, n, n+1, n+2 (mod 4).
const uint8_t bitmap[] = {0x1B, 0x6C, 0xB1, 0xC6, 0x1B, 0x6C, 0xB1};
// A glyph's id is its index here, and entry 0 stands for no glyph, so its advance and box are
// zero. Advances are in sixteenths of a pixel: 80 is 5 pixels, 88 is 5.5. Since 2 × 2 pixels of 2
// bits fill exactly one byte, bitmap_index goes up by one per glyph.
const lv_font_fmt_txt_glyph_dsc_t glyphs[] = {
    {.bitmap_index = 0, .adv_w = 0, .box_w = 0, .box_h = 0, .ofs_x = 0, .ofs_y = 0},
    {.bitmap_index = 0, .adv_w = 80, .box_w = 2, .box_h = 2, .ofs_x = 0, .ofs_y = 0},
    {.bitmap_index = 1, .adv_w = 88, .box_w = 2, .box_h = 2, .ofs_x = 1, .ofs_y = -1},
    {.bitmap_index = 2, .adv_w = 100, .box_w = 2, .box_h = 2, .ofs_x = -1, .ofs_y = 3},
    {.bitmap_index = 3, .adv_w = 104, .box_w = 2, .box_h = 2, .ofs_x = 0, .ofs_y = 0},
    {.bitmap_index = 4, .adv_w = 112, .box_w = 2, .box_h = 2, .ofs_x = 0, .ofs_y = 0},
    {.bitmap_index = 5, .adv_w = 120, .box_w = 2, .box_h = 2, .ofs_x = 0, .ofs_y = 0},
    {.bitmap_index = 6, .adv_w = 128, .box_w = 2, .box_h = 2, .ofs_x = 0, .ofs_y = 0},
};
// Distances from range_start, not letters. The position in the list gives the glyph: 0x20AC + 4 =
// 0x20B0 is at position 1, so it is glyph 3 + 1 = 4.
const uint16_t sparse_tiny_letters[] = {0, 4};
// One glyph offset per letter of the range. An offset of 0 is real only for the first letter: 0xE4
// is glyph 5 + 0, 0xE5 is a hole, and 0xE6 is glyph 5 + 1 = 6.
const uint8_t format0_ofs[] = {0, 0, 1};
const uint16_t sparse_full_letters[] = {0, 10};
// Goes in step with sparse_full_letters. The offsets run backwards so that a lookup using the list
// position instead would give the wrong glyph: 0x1F600 is 6 + 1 = 7 and 0x1F60A is 6 + 0 = 6. Here
// an offset of 0 is a real glyph, unlike in format0_ofs.
const uint16_t sparse_full_ofs[] = {1, 0};
// The ranges do not overlap, and they are not in ascending order (0x20AC comes before 0xE4), so a
// lookup cannot stop at the first map that starts above the letter. range_length counts the holes
// too: 11 covers 0x1F600 to 0x1F60A.
const lv_font_fmt_txt_cmap_t cmaps[] = {
    {.range_start = 'A',
     .range_length = 2,
     .glyph_id_start = 1,
     .unicode_list = nullptr,
     .glyph_id_ofs_list = nullptr,
     .list_length = 0,
     .type = LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},
    {.range_start = 0x20AC,
     .range_length = 5,
     .glyph_id_start = 3,
     .unicode_list = sparse_tiny_letters,
     .glyph_id_ofs_list = nullptr,
     .list_length = 2,
     .type = LV_FONT_FMT_TXT_CMAP_SPARSE_TINY},
    {.range_start = 0xE4,
     .range_length = 3,
     .glyph_id_start = 5,
     .unicode_list = nullptr,
     .glyph_id_ofs_list = format0_ofs,
     .list_length = 0,
     .type = LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL},
    {.range_start = 0x1F600,
     .range_length = 11,
     .glyph_id_start = 6,
     .unicode_list = sparse_full_letters,
     .glyph_id_ofs_list = sparse_full_ofs,
     .list_length = 2,
     .type = LV_FONT_FMT_TXT_CMAP_SPARSE_FULL},
};
// A pulls B in by 2 pixels (−32/16 at scale 1.0), B pushes A away by 1.5 (24/16 at scale 1.0).
const uint8_t pair_ids[] = {1, 2, 2, 1};
// Value i belongs to the ids at 2i and 2i + 1 of pair_ids: −32 to glyphs 1, 2 (A then B) and 24 to
// glyphs 2, 1 (B then A).
const int8_t pair_values[] = {-32, 24};
// pair_cnt counts pairs, so it is half the length of pair_ids. A glyph_ids_size of 0 says that the
// ids are single bytes, which must agree with the type of pair_ids.
const lv_font_fmt_txt_kern_pair_t pairs = {
    .glyph_ids = pair_ids, .values = pair_values, .pair_cnt = 2, .glyph_ids_size = 0};
// The same kerning by classes: A is left class 1 and right class 2, B left class 2 and right class 1.
const uint8_t left_classes[] = {0, 1, 2, 0, 0, 0, 0, 0};
const uint8_t right_classes[] = {0, 2, 1, 0, 0, 0, 0, 0};
// A table with a row per left class and a column per right class, both counted from 1: the index
// is (left − 1) × 2 + (right − 1). A then B is 0, giving −32; B then A is 1 × 2 + 1 = 3, giving
// 24. Class 0 has no row or column and means no kerning.
const int8_t class_values[] = {-32, 0, 0, 24};
const lv_font_fmt_txt_kern_classes_t classes = {.class_pair_values = class_values,
                                                .left_class_mapping = left_classes,
                                                .right_class_mapping = right_classes,
                                                .left_class_cnt = 2,
                                                .right_class_cnt = 2};

// kern is untyped, so by_classes must say what it points to: false for a pair table, true for a
// class table. Null means no kerning. The result only points to the tables above, which live as
// long as the program.
lv_font_fmt_txt_dsc_t make_dsc(const void* kern, bool by_classes) {
    lv_font_fmt_txt_dsc_t dsc = {};
    dsc.glyph_bitmap = bitmap;
    dsc.glyph_dsc = glyphs;
    dsc.cmaps = cmaps;
    dsc.kern_dsc = kern;
    dsc.kern_scale = 16;
    // Must equal the number of entries in cmaps; a caller that swaps the maps has to set it again.
    dsc.cmap_num = 4;
    dsc.bpp = 2;
    dsc.kern_classes = by_classes;
    dsc.bitmap_format = LV_FONT_FMT_TXT_PLAIN;
    return dsc;
}

// The font keeps the pointer, not a copy, so the descriptor must outlive the font. That is why the
// tests hold each one in a named variable.
lv_font_t make_font(const lv_font_fmt_txt_dsc_t* dsc) {
    lv_font_t font = {};
    font.get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt;
    font.get_glyph_bitmap = lv_font_get_bitmap_fmt_txt;
    font.line_height = 12;
    font.base_line = 3;
    font.dsc = dsc;
    return font;
}

TEST(LvFontFmtTxt, EveryMapTypeFindsItsLettersAndNoOthers) {
    const lv_font_fmt_txt_dsc_t dsc = make_dsc(nullptr, false);
    const lv_font_t font = make_font(&dsc);
    struct Case {
        uint32_t letter;
        uint32_t glyph; // 0: missing
    };
    // Each map is tried at its first and last letter, just outside its range, and in its holes
    // where it has some. 0x20B1, for example, is offset 5 of a range of length 5, the first letter
    // outside.
    const Case cases[] = {
        {'A', 1},     {'B', 2},     {'@', 0},     {'C', 0},                    // format 0 tiny
        {0x20AC, 3},  {0x20B0, 4},  {0x20AD, 0},  {0x20B1, 0},                 // sparse tiny
        {0xE4, 5},    {0xE5, 0},    {0xE6, 6},    {0xE3, 0},    {0xE7, 0},     // format 0 full
        {0x1F600, 7}, {0x1F60A, 6}, {0x1F601, 0}, {0x1F60B, 0}, {0x10FFFF, 0}, // sparse full
    };
    for(const Case& c : cases) {
        lv_font_glyph_dsc_t g;
        EXPECT_EQ(lv_font_get_glyph_dsc(&font, &g, c.letter, 0), c.glyph != 0) << std::hex << c.letter;
        if(c.glyph) {
            EXPECT_EQ(g.gid.index, c.glyph) << std::hex << c.letter;
            EXPECT_EQ(g.resolved_font, &font);
            // Sixteenths are rounded to the nearest pixel, with halves going up: 88 gives 96 / 16
            // = 6, and 100 gives 108 / 16 = 6.
            EXPECT_EQ(g.adv_w, (glyphs[c.glyph].adv_w + 8) / 16);
        } else {
            // A failed lookup still fills the descriptor, as an empty placeholder, so a missing
            // letter takes no width.
            EXPECT_TRUE(g.is_placeholder);
            EXPECT_EQ(g.box_w, 0);
            EXPECT_EQ(lv_font_get_glyph_width(&font, c.letter, 0), 0);
        }
    }
}

TEST(LvFontFmtTxt, BoxAndBitmapOfAGlyph) {
    const lv_font_fmt_txt_dsc_t dsc = make_dsc(nullptr, false);
    const lv_font_t font = make_font(&dsc);
    lv_font_glyph_dsc_t g;
    ASSERT_TRUE(lv_font_get_glyph_dsc(&font, &g, 'B', 0));
    EXPECT_EQ(g.box_w, 2);
    EXPECT_EQ(g.box_h, 2);
    EXPECT_EQ(g.ofs_x, 1);
    EXPECT_EQ(g.ofs_y, -1);
    EXPECT_EQ(g.format, LV_FONT_GLYPH_FORMAT_A2);
    // Four pixels and a guard byte. The rows are packed without padding, so the second row starts
    // in the middle of the glyph's single byte.
    uint8_t a8[5] = {9, 9, 9, 9, 9};
    ASSERT_EQ(lv_font_get_glyph_bitmap(&g, a8), a8);
    // 0x6C: pixels 1, 2, 3, 0.
    EXPECT_EQ(std::vector<uint8_t>(a8, a8 + 5), (std::vector<uint8_t>{85, 170, 255, 0, 9}));
    EXPECT_EQ(lv_font_get_line_height(&font), 12);
}

TEST(LvFontFmtTxt, KerningByPairsAndByClassesGivesTheSameWidths) {
    const lv_font_fmt_txt_dsc_t by_pairs = make_dsc(&pairs, false);
    const lv_font_fmt_txt_dsc_t by_classes = make_dsc(&classes, true);
    for(const lv_font_fmt_txt_dsc_t* dsc : {&by_pairs, &by_classes}) {
        // Built anew for each table, because the end of the loop switches this font's kerning off.
        lv_font_t font = make_font(dsc);
        // A: 80/16 = 5; before B 80 − 32 → 3. B: 88/16 = 5.5 → 6; before A 88 + 24 = 112 → 7.
        EXPECT_EQ(lv_font_get_glyph_width(&font, 'A', 0), 5);
        EXPECT_EQ(lv_font_get_glyph_width(&font, 'A', 'B'), 3);
        EXPECT_EQ(lv_font_get_glyph_width(&font, 'A', 'A'), 5);
        // Kerning is added in sixteenths before rounding. Rounding the parts first would give 6 +
        // 2 = 8.
        EXPECT_EQ(lv_font_get_glyph_width(&font, 'B', 'A'), 7);
        // The euro sign is glyph 3, which is in no pair and has right class 0, so both tables
        // leave B's own 5.5, rounded to 6.
        EXPECT_EQ(lv_font_get_glyph_width(&font, 'B', 0x20AC), 6);
        EXPECT_EQ(lv_font_get_glyph_width(&font, 'A', 0x4E00), 5); // a next letter the font lacks
        lv_font_set_kerning(&font, LV_FONT_KERNING_NONE);
        EXPECT_EQ(lv_font_get_glyph_width(&font, 'A', 'B'), 5);
    }
}

TEST(LvFont, AMissingLetterComesFromTheFallbackAndALoopOfFallbacksEnds) {
    const lv_font_fmt_txt_dsc_t dsc = make_dsc(nullptr, false);
    const lv_font_t base = make_font(&dsc);
    static const lv_font_fmt_txt_cmap_t z_map[] = {{.range_start = 'Z',
                                                    .range_length = 1,
                                                    .glyph_id_start = 2,
                                                    .unicode_list = nullptr,
                                                    .glyph_id_ofs_list = nullptr,
                                                    .list_length = 0,
                                                    .type = LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY}};
    // Only the character map differs from the base font; glyphs and bitmaps are shared, so Z is
    // drawn with glyph 2.
    lv_font_fmt_txt_dsc_t z_dsc = make_dsc(nullptr, false);
    z_dsc.cmaps = z_map;
    z_dsc.cmap_num = 1;
    lv_font_t first = make_font(&z_dsc);
    first.fallback = &base;
    lv_font_glyph_dsc_t g;
    ASSERT_TRUE(lv_font_get_glyph_dsc(&first, &g, 'Z', 0));
    EXPECT_EQ(g.resolved_font, &first);
    ASSERT_TRUE(lv_font_get_glyph_dsc(&first, &g, 'A', 0));
    // The bitmap is fetched through resolved_font, so it must name the font that has the glyph and
    // not the one that was asked.
    EXPECT_EQ(g.resolved_font, &base);
    uint8_t a8[4];
    ASSERT_EQ(lv_font_get_glyph_bitmap(&g, a8), a8);
    EXPECT_EQ(a8[0], 0); // glyph 1 of the base font: 0x1B
    EXPECT_EQ(a8[3], 255);
    EXPECT_FALSE(lv_font_get_glyph_dsc(&first, &g, 0x4E00, 0));
    // When the whole chain lacks the letter, the placeholder belongs to the font first asked, and
    // it has no bitmap to give.
    EXPECT_EQ(g.resolved_font, &first);
    EXPECT_EQ(lv_font_get_glyph_bitmap(&g, a8), nullptr);
    lv_font_t loop = make_font(&z_dsc);
    // A font that is its own fallback is the shortest loop. The lookup has to give up and return
    // false, not go round forever.
    loop.fallback = &loop;
    EXPECT_FALSE(lv_font_get_glyph_dsc(&loop, &g, 'A', 0));
}

// Decodes `w` pixels (one row) of a stream, with a guard byte after the output.
std::vector<uint8_t> decode_row(const BitWriter& w, uint32_t width, uint32_t bpp, uint8_t format, bool* ok) {
    // 0xA5 is not a coverage that 2-bit pixels can give (0, 85, 170, 255), so an unwritten byte
    // can be told from a decoded one.
    std::vector<uint8_t> out(width + 1, 0xA5);
    *ok = lv_font_fmt_txt_unpack(w.bytes.data(), (uint32_t)w.bits, width, 1, bpp, format, out.data());
    return out;
}

TEST(LvFontRle, RunsCountsAndTheirEnds) {
    const uint8_t raw = LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER;
    struct Case {
        const char* name;
        std::vector<uint8_t> pixels; // 2-bit values
    };
    // The lengths sit on the borders of the run code: two whole pixels, up to ten single repeat
    // bits, then a 6-bit count of at most 63. The longest case is 2 + 10 + 63 = 75 equal pixels,
    // and 5 more that must start over as whole pixels.
    const Case cases[] = {
        {"no runs", {1, 2, 3, 0, 1}},
        {"a run of two", {3, 3, 1}},
        {"a run of eleven: nine single bits", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0}},
        {"a run of twelve: ten single bits and a count of 0", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0}},
        {"a run of thirteen: the count", std::vector<uint8_t>(13, 1)},
        {"the longest count and again", std::vector<uint8_t>(2 + 10 + 63 + 5, 3)},
        {"after a run an equal pixel is read whole", {1, 1, 1, 2, 2, 2, 2, 1}},
    };
    for(const Case& c : cases) {
        BitWriter w;
        rle_encode(&w, c.pixels, 2);
        bool ok = false;
        const std::vector<uint8_t> got = decode_row(w, (uint32_t)c.pixels.size(), 2, raw, &ok);
        ASSERT_TRUE(ok) << c.name;
        for(size_t i = 0; i < c.pixels.size(); i++) {
            ASSERT_EQ(got[i], c.pixels[i] * 85) << c.name << " pixel " << i;
        }
        EXPECT_EQ(got.back(), 0xA5) << c.name;
    }
}

TEST(LvFontRle, ARunStopsAtTheLastPixelAndAStreamThatEndsEarlyFails) {
    // Two pixels, ten repeats and a count of 40 more: a glyph of 17 pixels takes 17 and nothing beyond.
    BitWriter w;
    w.put(2, 2);
    w.put(2, 2);
    // Ten of the ones repeat the pixel; the eleventh announces the 6-bit count. The stream thus
    // describes 2 + 10 + 40 = 52 pixels, far more than the 17 asked for.
    w.ones(11);
    w.put(40, 6);
    bool ok = false;
    std::vector<uint8_t> got = decode_row(w, 17, 2, LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER, &ok);
    EXPECT_TRUE(ok);
    std::vector<uint8_t> want(17, 170);
    want.push_back(0xA5);
    EXPECT_EQ(got, want);
    // A run that fills the glyph needs no end bit: 1, 1 and one repeat are the whole stream of 3 pixels.
    BitWriter full;
    full.put(1, 2);
    full.put(1, 2);
    // The stream is 2 + 2 + 1 = 5 bits. A decoder that looked for the end of the run after the
    // last pixel would read past it and fail.
    full.ones(1);
    got = decode_row(full, 3, 2, LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, (std::vector<uint8_t>{85, 85, 85, 0xA5}));
    // The same stream for 60 pixels ends 18 short.
    std::vector<uint8_t> out(61, 0xA5);
    EXPECT_FALSE(lv_font_fmt_txt_unpack(w.bytes.data(), (uint32_t)w.bits, 60, 1, 2,
                                        LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER, out.data()));
    // Even a decode that fails must not write beyond the box.
    EXPECT_EQ(out[60], 0xA5);
    // A run's bits cut off in the middle, and plain pixels short of the box.
    BitWriter cut;
    cut.put(1, 2);
    cut.put(1, 2);
    cut.ones(11);
    // Only 3 of the count's 6 bits are there.
    cut.put(1, 3);
    EXPECT_FALSE(lv_font_fmt_txt_unpack(cut.bytes.data(), (uint32_t)cut.bits, 60, 1, 2,
                                        LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER, out.data()));
    // Five pixels of 2 bits need 10 bits, one more than the 9 given.
    EXPECT_FALSE(lv_font_fmt_txt_unpack(cut.bytes.data(), 9, 5, 1, 2, LV_FONT_FMT_TXT_PLAIN, out.data()));
    // Two pixels of 5 bits would fit in the stated length, so it is the depth that is refused. The
    // next call does the same with an unknown format number.
    EXPECT_FALSE(lv_font_fmt_txt_unpack(cut.bytes.data(), 64, 2, 1, 5, LV_FONT_FMT_TXT_PLAIN, out.data()));
    EXPECT_FALSE(lv_font_fmt_txt_unpack(cut.bytes.data(), 64, 2, 1, 2, 3, out.data()));
}

TEST(LvFontRle, ThePrefilterIsUndoneRowByRowAndDepthsMapToFullCoverage) {
    // Rows [1 2] and [1 3] of 2 bits, stored as [1 2] and [1^1 2^3] = [0 1].
    BitWriter w;
    // The values are the rows as stored, already XORed with the row above. Undoing it takes the
    // decoded row above: 1 ^ 0 = 1 and 2 ^ 1 = 3, which are coverages 85 and 255.
    rle_encode(&w, {1, 2, 0, 1}, 2);
    std::vector<uint8_t> out(4);
    ASSERT_TRUE(lv_font_fmt_txt_unpack(w.bytes.data(), (uint32_t)w.bits, 2, 2, 2, LV_FONT_FMT_TXT_COMPRESSED,
                                       out.data()));
    EXPECT_EQ(out, (std::vector<uint8_t>{85, 170, 85, 255}));
    // Every depth: the highest value is full coverage, 3 bits in sevenths rounded.
    struct Depth {
        uint32_t bpp;
        uint32_t value;
        uint8_t coverage;
    };
    // A value v of n bits becomes v × 255 / (2^n − 1): 3 of 3 bits is 765 / 7 = 109.3, so 109, and
    // 1 of 4 bits is 255 / 15 = 17.
    const Depth depths[] = {{1, 1, 255}, {2, 1, 85}, {3, 1, 36},  {3, 3, 109},
                            {3, 7, 255}, {4, 1, 17}, {4, 15, 255}};
    for(const Depth& d : depths) {
        BitWriter one;
        one.put(d.value, d.bpp);
        // No expected coverage is 0, so a pixel left unwritten shows up as a mismatch.
        uint8_t a8 = 0;
        ASSERT_TRUE(lv_font_fmt_txt_unpack(one.bytes.data(), (uint32_t)one.bits, 1, 1, (uint8_t)d.bpp,
                                           LV_FONT_FMT_TXT_PLAIN, &a8));
        EXPECT_EQ(a8, d.coverage) << d.bpp << " bits, value " << d.value;
    }
}

} // namespace
