#include "draw_canvas.h"

#include <gtest/gtest.h>

// One pixel of `fg` at `opa` over `bg`, in both formats. The L8 column is the grey of the colour
// blended with the grey of the background; "after" would be the grey of the RGB result, which differs
// for pure green.
TEST(LvDrawBlend, OnePixelOverABackgroundInBothFormats) {
    struct Case {
        uint32_t fg, bg;
        lv_opa_t opa;
        int r, g, b, l8;
    };
    const Case cases[] = {
        {0xFFFFFF, 0x000000, 51, 51, 51, 51, 51},     // opacity 51, white over black
        {0xFFFFFF, 0xFFFFFF, 51, 255, 255, 255, 255}, // and over white
        {0x000000, 0xFFFFFF, 51, 204, 204, 204, 204}, // black over white
        {0x104224, 0x000000, 51, 3, 13, 7, 9},
        {0x104224, 0xFFFFFF, 51, 207, 217, 211, 213},
        {0x00FF00, 0x000000, 51, 0, 51, 0, 30}, // grey of the RGB result would be 29
        {0x808080, 0x404040, 127, 96, 96, 96, 96},
        {0x16A34A, 0x333333, 200, 28, 139, 69, 97},
        {0xFFFFFF, 0x000000, 2, 0, 0, 0, 0},           // at LV_OPA_MIN: untouched
        {0xFFFFFF, 0x000000, 3, 3, 3, 3, 3},           // just above it: blended
        {0xFFFFFF, 0x000000, 252, 252, 252, 252, 252}, // just below LV_OPA_MAX: blended
        {0xFFFFFF, 0x000000, 253, 255, 255, 255, 255}, // at it: the colour itself
        {0x104224, 0xFFFFFF, 255, 0x10, 0x42, 0x24, 47},
    };
    for(const Case& c : cases) {
        DrawCanvas rgb(LV_COLOR_FORMAT_RGB888, 3, 1);
        DrawCanvas l8(LV_COLOR_FORMAT_L8, 3, 1);
        rgb.fill(lv_color_hex(c.bg));
        l8.fill(lv_color_hex(c.bg));
        const lv_area_t one{1, 0, 1, 0};
        lv_draw_sw_blend_color(&rgb.layer, &one, lv_color_hex(c.fg), c.opa);
        lv_draw_sw_blend_color(&l8.layer, &one, lv_color_hex(c.fg), c.opa);
        EXPECT_EQ(rgb.at(1, 0), bgr(c.b, c.g, c.r))
            << std::hex << c.fg << " over " << c.bg << " at " << std::dec << (int)c.opa;
        EXPECT_EQ(l8.grey(1, 0), c.l8)
            << std::hex << c.fg << " over " << c.bg << " at " << std::dec << (int)c.opa;
        const lv_color_t bg = lv_color_hex(c.bg);
        EXPECT_EQ(rgb.at(0, 0), bgr(bg.blue, bg.green, bg.red)); // its neighbours keep the background
        EXPECT_EQ(rgb.at(2, 0), bgr(bg.blue, bg.green, bg.red));
        EXPECT_EQ(l8.grey(2, 0), lv_color_luminance(bg));
    }
}

TEST(LvDrawBlend, OpacitiesCombineRoundedToNearest) {
    struct Case {
        lv_opa_t a, b, mixed;
    };
    const Case cases[] = {
        {255, 51, 51},  {51, 255, 51}, {0, 200, 0},     {51, 51, 10}, {127, 127, 63},
        {128, 128, 64}, {127, 51, 25}, {255, 255, 255}, {1, 128, 1},  {1, 127, 0},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(lv_draw_sw_opa_mix(c.a, c.b), c.mixed) << (int)c.a << " x " << (int)c.b;
    }
    // The channel formula without the thresholds: 253 is not yet the colour itself.
    EXPECT_EQ(lv_draw_sw_channel_mix(255, 0, 253), 253);
    EXPECT_EQ(lv_draw_sw_channel_mix(255, 0, 2), 2);
    EXPECT_EQ(lv_draw_sw_channel_mix(0, 255, 128), 127);
}

TEST(LvDrawBlend, GlyphCoverageScalesToTheFullRange) {
    struct Case {
        uint8_t v, bpp, coverage;
    };
    const Case cases[] = {
        {0, 1, 0},   {1, 1, 255}, {1, 2, 85},  {2, 2, 170},  {3, 2, 255}, {1, 3, 36},    {3, 3, 109},
        {7, 3, 255}, {1, 4, 17},  {8, 4, 136}, {15, 4, 255}, {0, 4, 0},   {200, 8, 200},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(lv_draw_sw_coverage_from_bpp(c.v, c.bpp), c.coverage) << (int)c.v << " of " << (int)c.bpp;
    }
}

// A mask row [0, 255, 128, 17] of red at opacity 255 and 51 over black; a 1-bit glyph's pixels (0 or 255)
// come out as the plain colour at the draw's opacity, with nothing in between.
TEST(LvDrawBlend, MaskBlendsCoverageTimesOpacity) {
    const uint8_t mask[] = {0, 255, 128, 17, 99 /* past the row: never read into a pixel */};
    struct Row {
        lv_color_format_t cf;
        lv_opa_t opa;
        int expected[4];
    };
    const Row rows[] = {
        {LV_COLOR_FORMAT_RGB888, 255, {0, 255, 128, 17}},
        {LV_COLOR_FORMAT_RGB888, 51, {0, 51, 26, 3}},
        {LV_COLOR_FORMAT_L8, 255, {0, 76, 38, 5}},
        {LV_COLOR_FORMAT_L8, 51, {0, 15, 8, 1}},
    };
    for(const Row& r : rows) {
        DrawCanvas canvas(r.cf, 4, 1, 10, 20);
        canvas.fill(lv_color_black());
        const lv_area_t area{10, 20, 13, 20};
        lv_draw_sw_blend_mask(&canvas.layer, &area, mask, 4, lv_color_hex(0xFF0000), r.opa);
        for(int x = 0; x < 4; x++) {
            const int got = r.cf == LV_COLOR_FORMAT_L8 ? canvas.grey(10 + x, 20) : canvas.red(10 + x, 20);
            EXPECT_EQ(got, r.expected[x]) << "format " << (int)r.cf << " opa " << (int)r.opa << " x " << x;
            if(r.cf == LV_COLOR_FORMAT_RGB888) {
                EXPECT_EQ(canvas.at(10 + x, 20)[0], 0);
                EXPECT_EQ(canvas.at(10 + x, 20)[1], 0);
            }
        }
    }
}

// A 3 x 2 mask with rows 4 bytes apart, placed partly left of the buffer: the bytes used are the ones
// under the visible pixels.
TEST(LvDrawBlend, MaskRowsFollowTheirStrideAndTheClip) {
    const uint8_t mask[] = {
        255, 0,   255, 7, //
        0,   255, 0,   7,
    };
    DrawCanvas canvas(LV_COLOR_FORMAT_L8, 4, 2);
    canvas.fill(lv_color_black());
    const lv_area_t area{-1, 0, 1, 1};
    lv_draw_sw_blend_mask(&canvas.layer, &area, mask, 4, lv_color_white(), 255);
    EXPECT_EQ(canvas.grey(0, 0), 0);
    EXPECT_EQ(canvas.grey(1, 0), 255);
    EXPECT_EQ(canvas.grey(0, 1), 255);
    EXPECT_EQ(canvas.grey(1, 1), 0);
    EXPECT_EQ(canvas.grey(2, 0), 0);
    EXPECT_EQ(canvas.grey(2, 1), 0);
    EXPECT_TRUE(canvas.padding_intact());
}

TEST(LvDrawBlend, ImagePixelsBlendByTheirAlphaAndRecolour) {
    struct Case {
        lv_color32_t px;
        uint32_t bg;
        lv_opa_t opa;
        uint32_t recolor;
        lv_opa_t recolor_opa;
        int b, g, r, l8;
    };
    const Case cases[] = {
        {{10, 20, 30, 255}, 0x000000, 255, 0, 0, 10, 20, 30, 21},
        {{10, 20, 30, 128}, 0xFFFFFF, 255, 0, 0, 132, 137, 142, 138},
        {{10, 20, 30, 255}, 0xFFFFFF, 127, 0, 0, 133, 138, 143, 138}, // opa 127: one more of the white
        {{10, 20, 30, 0}, 0x404040, 255, 0xFFFFFF, 255, 0x40, 0x40, 0x40, 0x40},
        {{255, 255, 255, 255}, 0x000000, 255, 0xAAAAAA, 255, 0xAA, 0xAA, 0xAA, 0xAA}, // recoloured fully
        {{0, 0, 0, 255}, 0x000000, 255, 0xFFFFFF, 127, 127, 127, 127, 127},
        {{0, 0, 0, 255}, 0x000000, 255, 0xFFFFFF, 2, 0, 0, 0, 0}, // recolour at LV_OPA_MIN: none
        {{0, 0, 255, 255}, 0x000000, 51, 0, 0, 0, 0, 51, 15},
    };
    for(const Case& c : cases) {
        for(lv_color_format_t cf : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8}) {
            DrawCanvas canvas(cf, 1, 1);
            canvas.fill(lv_color_hex(c.bg));
            const lv_area_t area{0, 0, 0, 0};
            lv_draw_sw_blend_image(&canvas.layer, &area, &c.px, 4, c.opa, lv_color_hex(c.recolor),
                                   c.recolor_opa);
            if(cf == LV_COLOR_FORMAT_L8) {
                EXPECT_EQ(canvas.grey(0, 0), c.l8) << "alpha " << (int)c.px.alpha << " opa " << (int)c.opa;
            } else {
                EXPECT_EQ(canvas.at(0, 0), bgr(c.b, c.g, c.r))
                    << "alpha " << (int)c.px.alpha << " opa " << (int)c.opa;
            }
        }
    }
}

// Rows 3 pixels apart in a 2-pixel-wide image: the stride is in bytes and the padding pixel never shows.
TEST(LvDrawBlend, ImageRowsFollowTheirStride) {
    const lv_color32_t pixels[] = {
        {0, 0, 10, 255}, {0, 0, 20, 255}, {0, 0, 99, 255}, //
        {0, 0, 30, 255}, {0, 0, 40, 255}, {0, 0, 99, 255},
    };
    DrawCanvas canvas(LV_COLOR_FORMAT_RGB888, 3, 2);
    canvas.fill(lv_color_black());
    const lv_area_t area{0, 0, 1, 1};
    lv_draw_sw_blend_image(&canvas.layer, &area, pixels, 3 * sizeof(lv_color32_t), 255, lv_color_black(), 0);
    EXPECT_EQ(canvas.red(0, 0), 10);
    EXPECT_EQ(canvas.red(1, 0), 20);
    EXPECT_EQ(canvas.red(0, 1), 30);
    EXPECT_EQ(canvas.red(1, 1), 40);
    EXPECT_EQ(canvas.red(2, 0), 0);
    EXPECT_EQ(canvas.red(2, 1), 0);
}
