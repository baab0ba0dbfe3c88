// The text draw: each glyph's pixels exactly (1-bit without anti-aliasing, 4-bit blending its coverage,
// at full opacity and at 51, in RGB888 and L8), two- and three-byte letters, a missing letter, placement
// of lines (alignment, line and letter space, kerning, offsets) and clipping.

#include "../timer/lv_test_clock.h"
#include "label_expect.h"

#include <gtest/gtest.h>

using label_test::Expected;
using label_test::first_difference;
using label_test::TestFont;

namespace {

const lv_color_t kBackground = {.blue = 40, .green = 80, .red = 120};
const lv_color_t kInk = {.blue = 10, .green = 200, .red = 250};

lv_draw_label_dsc_t dsc_for(const TestFont& tf, const char* text, lv_opa_t opa) {
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    dsc.font = tf.font();
    dsc.text = text;
    dsc.color = kInk;
    dsc.opa = opa;
    return dsc;
}

struct PixelCase {
    const char* name;
    lv_color_format_t cf;
    int bpp;
    lv_opa_t opa;
};

} // namespace

TEST(LvDrawLabel, GlyphPixelsBlendTheirCoverageAtTheTextOpacity) {
    const PixelCase cases[] = {
        {"RGB888 1-bit opaque", LV_COLOR_FORMAT_RGB888, 1, 255},
        {"RGB888 1-bit at 51", LV_COLOR_FORMAT_RGB888, 1, 51},
        {"RGB888 4-bit opaque", LV_COLOR_FORMAT_RGB888, 4, 255},
        {"RGB888 4-bit at 51", LV_COLOR_FORMAT_RGB888, 4, 51},
        {"L8 1-bit opaque", LV_COLOR_FORMAT_L8, 1, 255},
        {"L8 1-bit at 51", LV_COLOR_FORMAT_L8, 1, 51},
        {"L8 4-bit opaque", LV_COLOR_FORMAT_L8, 4, 255},
        {"L8 4-bit at 51", LV_COLOR_FORMAT_L8, 4, 51},
    };
    for(const PixelCase& c : cases) {
        TestFont tf(c.bpp);
        DrawCanvas canvas(c.cf, 12, 8);
        canvas.fill(kBackground);
        const lv_draw_label_dsc_t dsc = dsc_for(tf, "a", c.opa);
        const lv_area_t area = {2, 1, 11, 7};
        lv_draw_label(&canvas.layer, &dsc, &area);
        Expected want(c.cf, 12, 8, kBackground, c.bpp, kInk, c.opa);
        want.letter(2, 1);
        EXPECT_EQ(first_difference(canvas, want.canvas), "") << c.name;
    }
}

// A few pixels by hand, so that the expectation builder is checked too: the 4-bit 'a' has value 8
// (coverage (8 * 255 + 7) / 15 = 136) at its top right, value 1 (coverage 17) at the right of row 1.
TEST(LvDrawLabel, FourBitCoverageByHand) {
    TestFont tf(4);
    DrawCanvas canvas(LV_COLOR_FORMAT_RGB888, 6, 6);
    canvas.fill(lv_color_black());
    lv_draw_label_dsc_t dsc = dsc_for(tf, "a", 255);
    dsc.color = lv_color_make(255, 0, 0);
    const lv_area_t area = {0, 0, 5, 5};
    lv_draw_label(&canvas.layer, &dsc, &area);
    EXPECT_EQ(canvas.red(0, 1), 255);
    EXPECT_EQ(canvas.red(1, 1), 0);
    EXPECT_EQ(canvas.red(2, 1), 136);
    EXPECT_EQ(canvas.red(2, 2), 17);
    EXPECT_EQ(canvas.red(0, 0), 0);
    // At 51: mix(51, 136) = (51 * 136 + 127) / 255 = 27; 17 gives (867 + 127) / 255 = 3.
    canvas.fill(lv_color_black());
    dsc.opa = 51;
    lv_draw_label(&canvas.layer, &dsc, &area);
    EXPECT_EQ(canvas.red(0, 1), 51);
    EXPECT_EQ(canvas.red(2, 1), 27);
    EXPECT_EQ(canvas.red(2, 2), 3);
}

TEST(LvDrawLabel, TwoAndThreeByteLettersDrawTheirGlyphs) {
    TestFont tf(1);
    DrawCanvas canvas(LV_COLOR_FORMAT_L8, 18, 7);
    canvas.fill(kBackground);
    const lv_draw_label_dsc_t dsc = dsc_for(tf,
                                            "\xD0\x96\xE2\x80\xA6"
                                            "a",
                                            255);
    const lv_area_t area = {1, 1, 17, 6};
    lv_draw_label(&canvas.layer, &dsc, &area);
    Expected want(LV_COLOR_FORMAT_L8, 18, 7, kBackground, 1, kInk, 255);
    want.glyph(label_test::kZhe, 5, 5, 1, 1);
    want.glyph(label_test::kEllipsis, 5, 1, 7, 5);
    want.letter(13, 1);
    EXPECT_EQ(first_difference(canvas, want.canvas), "");
}

// A glyph larger than a line (20 × 20 coverage bytes, more than the draw keeps on its stack) draws whole,
// reaching up out of its line, next to small ones.
TEST(LvDrawLabel, AGlyphLargerThanALineDrawsWhole) {
    run_with_clock(0, [] { // its coverage buffer comes from the heap
        TestFont tf(4);
        DrawCanvas canvas(LV_COLOR_FORMAT_RGB888, 32, 30);
        canvas.fill(kBackground);
        const lv_draw_label_dsc_t dsc = dsc_for(tf,
                                                "a\xE2\x96\xA0"
                                                "a",
                                                255);
        const lv_area_t area = {1, 20, 31, 29};
        lv_draw_label(&canvas.layer, &dsc, &area);
        Expected want(LV_COLOR_FORMAT_RGB888, 32, 30, kBackground, 4, kInk, 255);
        want.letter(1, 20);
        want.glyph(label_test::kBlock, 20, 20, 5, 5); // its bottom on the base line, under row 24
        want.letter(26, 20);
        EXPECT_EQ(first_difference(canvas, want.canvas), "");
    });
}

// U+FFFD (also what malformed bytes read as) is not in the font: it draws nothing and takes no room.
TEST(LvDrawLabel, AMissingLetterDrawsNothingAndTakesNoRoom) {
    TestFont tf(1);
    const lv_area_t area = {0, 0, 19, 5};
    DrawCanvas plain(LV_COLOR_FORMAT_RGB888, 20, 6);
    plain.fill(kBackground);
    lv_draw_label_dsc_t dsc = dsc_for(tf, "ab", 255);
    lv_draw_label(&plain.layer, &dsc, &area);
    for(const char* text : {"a\xEF\xBF\xBD"
                            "b",
                            "a\x80"
                            "b"}) {
        DrawCanvas with_missing(LV_COLOR_FORMAT_RGB888, 20, 6);
        with_missing.fill(kBackground);
        dsc.text = text;
        lv_draw_label(&with_missing.layer, &dsc, &area);
        EXPECT_EQ(first_difference(with_missing, plain), "");
    }
    DrawCanvas only_missing(LV_COLOR_FORMAT_RGB888, 20, 6);
    only_missing.fill(kBackground);
    dsc.text = "\xEF\xBF\xBD";
    lv_draw_label(&only_missing.layer, &dsc, &area);
    Expected untouched(LV_COLOR_FORMAT_RGB888, 20, 6, kBackground, 1, kInk, 255);
    EXPECT_EQ(first_difference(only_missing, untouched.canvas), "");
}

namespace {

struct PlaceCase {
    const char* name;
    const char* text;
    lv_text_align_t align;
    int32_t letter_space, line_space, ofs_x, ofs_y;
    lv_text_flag_t flag;
    std::vector<lv_point_t> pens; // pen and line top of each letter drawn
};

} // namespace

// The area is 20 × 20 at (2, 1); letters are 4 wide, a space 2.
TEST(LvDrawLabel, LinesArePlacedByAlignmentSpacesKerningAndOffsets) {
    const PlaceCase cases[] = {
        {"left", "ab", LV_TEXT_ALIGN_LEFT, 0, 0, 0, 0, LV_TEXT_FLAG_NONE, {{2, 1}, {6, 1}}},
        {"auto is left", "ab", LV_TEXT_ALIGN_AUTO, 0, 0, 0, 0, LV_TEXT_FLAG_NONE, {{2, 1}, {6, 1}}},
        {"center: (20 - 8) / 2",
         "ab",
         LV_TEXT_ALIGN_CENTER,
         0,
         0,
         0,
         0,
         LV_TEXT_FLAG_NONE,
         {{8, 1}, {12, 1}}},
        {"center with letter space: (20 - 14) / 2",
         "abc",
         LV_TEXT_ALIGN_CENTER,
         1,
         0,
         0,
         0,
         LV_TEXT_FLAG_NONE,
         {{5, 1}, {10, 1}, {15, 1}}},
        {"center rounds down: (20 - 7) / 2 = 6",
         "ka",
         LV_TEXT_ALIGN_CENTER,
         0,
         0,
         0,
         0,
         LV_TEXT_FLAG_NONE,
         {{8, 1}, {11, 1}}},
        {"right", "ab", LV_TEXT_ALIGN_RIGHT, 0, 0, 0, 0, LV_TEXT_FLAG_NONE, {{14, 1}, {18, 1}}},
        {"each line aligned alone",
         "a\nabc",
         LV_TEXT_ALIGN_RIGHT,
         0,
         0,
         0,
         0,
         LV_TEXT_FLAG_NONE,
         {{18, 1}, {10, 7}, {14, 7}, {18, 7}}},
        {"line space",
         "a\nb\nc",
         LV_TEXT_ALIGN_LEFT,
         0,
         3,
         0,
         0,
         LV_TEXT_FLAG_NONE,
         {{2, 1}, {2, 10}, {2, 19}}},
        {"letter space", "abc", LV_TEXT_ALIGN_LEFT, 2, 0, 0, 0, LV_TEXT_FLAG_NONE, {{2, 1}, {8, 1}, {14, 1}}},
        {"kerning: k pulls a in by 1",
         "ka",
         LV_TEXT_ALIGN_LEFT,
         0,
         0,
         0,
         0,
         LV_TEXT_FLAG_NONE,
         {{2, 1}, {5, 1}}},
        {"wrapped at the area's width",
         "abc de",
         LV_TEXT_ALIGN_LEFT,
         0,
         0,
         0,
         0,
         LV_TEXT_FLAG_NONE,
         {{2, 1}, {6, 1}, {10, 1}, {2, 7}, {6, 7}}},
        {"offsets", "a", LV_TEXT_ALIGN_LEFT, 0, 0, -3, 2, LV_TEXT_FLAG_NONE, {{-1, 3}}},
        {"a line wider than the area starts at its left edge",
         "abcdef",
         LV_TEXT_ALIGN_RIGHT,
         0,
         0,
         0,
         0,
         LV_TEXT_FLAG_EXPAND,
         {{2, 1}, {6, 1}, {10, 1}, {14, 1}, {18, 1}, {22, 1}}},
    };
    const lv_area_t area = {2, 1, 21, 20};
    for(const PlaceCase& c : cases) {
        TestFont tf(1);
        DrawCanvas canvas(LV_COLOR_FORMAT_RGB888, 30, 24, -4, 0);
        canvas.fill(kBackground);
        lv_draw_label_dsc_t dsc = dsc_for(tf, c.text, 255);
        dsc.align = c.align;
        dsc.letter_space = c.letter_space;
        dsc.line_space = c.line_space;
        dsc.ofs_x = c.ofs_x;
        dsc.ofs_y = c.ofs_y;
        dsc.flag = c.flag;
        lv_draw_label(&canvas.layer, &dsc, &area);
        Expected want(LV_COLOR_FORMAT_RGB888, 30, 24, kBackground, 1, kInk, 255);
        want.canvas.layer.buf_area = canvas.layer.buf_area;
        want.clip = canvas.layer.buf_area;
        for(const lv_point_t& p : c.pens) {
            want.letter(p.x, p.y);
        }
        EXPECT_EQ(first_difference(canvas, want.canvas), "") << c.name;
    }
}

// Only the layer's clip area is written: a glyph half outside it keeps the inside half.
TEST(LvDrawLabel, GlyphsAreCutAtTheLayersClipArea) {
    for(lv_color_format_t cf : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8}) {
        TestFont tf(4);
        DrawCanvas canvas(cf, 12, 8);
        canvas.fill(kBackground);
        canvas.layer._clip_area = {3, 2, 8, 3};
        const lv_draw_label_dsc_t dsc = dsc_for(tf, "aa", 255);
        const lv_area_t area = {2, 0, 11, 7};
        lv_draw_label(&canvas.layer, &dsc, &area);
        Expected want(cf, 12, 8, kBackground, 4, kInk, 255);
        want.clip = {3, 2, 8, 3};
        want.letter(2, 0);
        want.letter(6, 0);
        EXPECT_EQ(first_difference(canvas, want.canvas), "");
    }
}
