#include "draw_canvas.h"

#include <gtest/gtest.h>

namespace {

lv_draw_rect_dsc_t white_rect(int32_t radius) {
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = lv_color_white();
    dsc.radius = radius;
    return dsc;
}

} // namespace

TEST(LvDrawRect, DefaultsDrawAnOpaqueWhiteSquareRectangle) {
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    EXPECT_EQ(dsc.radius, 0);
    EXPECT_EQ(dsc.opa, LV_OPA_COVER);
    EXPECT_EQ(dsc.bg_opa, LV_OPA_COVER);
    EXPECT_EQ(dsc.bg_grad.dir, LV_GRAD_DIR_NONE);
    EXPECT_EQ(dsc.outline_width, 0);
    DrawCanvas canvas(LV_COLOR_FORMAT_RGB888, 4, 3);
    canvas.fill(lv_color_black());
    const lv_area_t coords{1, 0, 2, 2};
    lv_draw_rect(&canvas.layer, &dsc, &coords);
    for(int y = 0; y < 3; y++) {
        EXPECT_EQ(canvas.at(0, y), bgr(0, 0, 0));
        EXPECT_EQ(canvas.at(1, y), bgr(255, 255, 255));
        EXPECT_EQ(canvas.at(2, y), bgr(255, 255, 255));
        EXPECT_EQ(canvas.at(3, y), bgr(0, 0, 0));
    }
}

// The rectangle's opacity and its background's combine as mix(opa, bg_opa): 127 and 51 give 25.
TEST(LvDrawRect, OverallAndBackgroundOpacityCombine) {
    for(lv_color_format_t cf : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8}) {
        DrawCanvas canvas(cf, 2, 2);
        canvas.fill(lv_color_black());
        lv_draw_rect_dsc_t dsc = white_rect(0);
        dsc.opa = 127;
        dsc.bg_opa = 51;
        const lv_area_t coords{0, 0, 1, 1};
        lv_draw_rect(&canvas.layer, &dsc, &coords);
        EXPECT_EQ(canvas.grey(1, 1), 25);
        dsc.opa = 2; // mix(2, 255) = 2: nothing
        dsc.bg_opa = 255;
        lv_draw_rect(&canvas.layer, &dsc, &coords);
        EXPECT_EQ(canvas.grey(0, 0), 25);
    }
}

// The coverage of each pixel in the top-left r x r square of a white rectangle on black; the other three
// corners are its mirror images.
TEST(LvDrawRect, CornersAreAntiAliasedByTheirPixelCentres) {
    struct Case {
        int32_t radius; // as asked
        int32_t w, h;
        std::vector<std::vector<int>> corner; // rows of the clamped radius' square
    };
    const Case cases[] = {
        {3, 10, 10, {{0, 149, 242}, {149, 255, 255}, {242, 255, 255}}},
        {4, 20, 12, {{0, 50, 176, 246}, {50, 246, 255, 255}, {176, 255, 255, 255}, {246, 255, 255, 255}}},
        {2, 6, 6, {{96, 234}, {234, 255}}},
        {100, 6, 4, {{96, 234}, {234, 255}}}, // clamped to min(6, 4) / 2 = 2
        {3, 7, 5, {{96, 234}, {234, 255}}},   // a 5-pixel-high bar of radius 3 has radius 2
        {LV_RADIUS_CIRCLE, 9, 1, {}},         // 1 pixel high: no corners at all
        {0, 4, 4, {}},
    };
    for(const Case& c : cases) {
        for(lv_color_format_t cf : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8}) {
            DrawCanvas canvas(cf, c.w, c.h);
            canvas.fill(lv_color_black());
            const lv_draw_rect_dsc_t dsc = white_rect(c.radius);
            const lv_area_t coords{0, 0, c.w - 1, c.h - 1};
            lv_draw_rect(&canvas.layer, &dsc, &coords);
            const int r = (int)c.corner.size();
            for(int y = 0; y < c.h; y++) {
                for(int x = 0; x < c.w; x++) {
                    const int i = std::min(x, c.w - 1 - x);
                    const int j = std::min(y, c.h - 1 - y);
                    const int expected = (i < r && j < r) ? c.corner[j][i] : 255;
                    EXPECT_EQ(canvas.grey(x, y), expected)
                        << "radius " << c.radius << " " << c.w << "x" << c.h << " at " << x << "," << y
                        << " format " << (int)cf;
                    if(cf == LV_COLOR_FORMAT_RGB888) {
                        EXPECT_EQ(canvas.at(x, y), bgr(expected, expected, expected));
                    }
                }
            }
        }
    }
}

// A circle of radius 20000 (beyond the 32-bit computation): the ramp pixel next to the edge at row 5857
// of the top-left corner, and its mirror image in the bottom-right corner.
TEST(LvDrawRect, LargeRadiiKeepTheSameRule) {
    lv_draw_rect_dsc_t dsc = white_rect(LV_RADIUS_CIRCLE);
    const lv_area_t coords{0, 0, 39999, 39999};
    const int expected[] = {0, 0, 0, 176, 255, 255, 255};
    DrawCanvas top_left(LV_COLOR_FORMAT_L8, 7, 1, 5855, 5857);
    top_left.fill(lv_color_black());
    lv_draw_rect(&top_left.layer, &dsc, &coords);
    DrawCanvas bottom_right(LV_COLOR_FORMAT_L8, 7, 1, 39999 - 5861, 39999 - 5857);
    bottom_right.fill(lv_color_black());
    lv_draw_rect(&bottom_right.layer, &dsc, &coords);
    for(int k = 0; k < 7; k++) {
        EXPECT_EQ(top_left.grey(5855 + k, 5857), expected[k]) << k;
        EXPECT_EQ(bottom_right.grey(39999 - 5855 - k, 39999 - 5857), expected[k]) << k;
    }
}

// A corner pixel's opacity is mix(opacity, coverage): 51 and 149 give 30.
TEST(LvDrawRect, CornerCoverageCombinesWithOpacity) {
    DrawCanvas canvas(LV_COLOR_FORMAT_L8, 10, 10);
    canvas.fill(lv_color_black());
    lv_draw_rect_dsc_t dsc = white_rect(3);
    dsc.bg_opa = 51;
    const lv_area_t coords{0, 0, 9, 9};
    lv_draw_rect(&canvas.layer, &dsc, &coords);
    EXPECT_EQ(canvas.grey(1, 0), 30);
    EXPECT_EQ(canvas.grey(2, 0), 48);
    EXPECT_EQ(canvas.grey(0, 0), 0);
    EXPECT_EQ(canvas.grey(5, 5), 51);
}

// The progress bar's fill: 0x104224 at the first pixel, 0x16A34A at the last, rounded in between.
TEST(LvDrawRect, HorizontalGradientHasItsStopsAtTheEnds) {
    struct Case {
        int x;
        int r, g, b, l8;
    };
    const Case cases[] = {
        {0, 0x10, 0x42, 0x24, 47}, {1, 16, 67, 36, 48},          {79, 19, 114, 55, 78},
        {80, 19, 115, 55, 79},     {159, 0x16, 0xA3, 0x4A, 110},
    };
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_grad.dir = LV_GRAD_DIR_HOR;
    dsc.bg_grad.stops[0] = {lv_color_hex(0x104224), LV_OPA_COVER, 0};
    dsc.bg_grad.stops[1] = {lv_color_hex(0x16A34A), LV_OPA_COVER, 255};
    const lv_area_t coords{0, 0, 159, 2};
    DrawCanvas rgb(LV_COLOR_FORMAT_RGB888, 160, 3);
    DrawCanvas l8(LV_COLOR_FORMAT_L8, 160, 3);
    lv_draw_rect(&rgb.layer, &dsc, &coords);
    lv_draw_rect(&l8.layer, &dsc, &coords);
    for(const Case& c : cases) {
        for(int y = 0; y < 3; y++) {
            EXPECT_EQ(rgb.at(c.x, y), bgr(c.b, c.g, c.r)) << c.x;
            EXPECT_EQ(l8.grey(c.x, y), c.l8) << c.x; // the grey of the interpolated colour
        }
    }
    EXPECT_TRUE(rgb.padding_intact());
}

// The overlap fader: black from opacity 0 at the top to 255 at the bottom over white.
TEST(LvDrawRect, VerticalGradientInterpolatesTheStopOpacities) {
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_grad.dir = LV_GRAD_DIR_VER;
    dsc.bg_grad.stops[0] = {lv_color_black(), LV_OPA_TRANSP, 0};
    dsc.bg_grad.stops[1] = {lv_color_black(), LV_OPA_COVER, 255};
    const int expected[] = {255, 191, 127, 64, 0};
    for(lv_color_format_t cf : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8}) {
        DrawCanvas canvas(cf, 2, 5);
        canvas.fill(lv_color_white());
        const lv_area_t coords{0, 0, 1, 4};
        lv_draw_rect(&canvas.layer, &dsc, &coords);
        for(int y = 0; y < 5; y++) {
            EXPECT_EQ(canvas.grey(0, y), expected[y]) << y;
            EXPECT_EQ(canvas.grey(1, y), expected[y]) << y;
        }
    }
    // The background opacity scales the stops': half of each row's opacity (64 -> 32, 128 -> 64, ...).
    DrawCanvas canvas(LV_COLOR_FORMAT_L8, 1, 5);
    canvas.fill(lv_color_white());
    dsc.bg_opa = 127;
    const lv_area_t coords{0, 0, 0, 4};
    lv_draw_rect(&canvas.layer, &dsc, &coords);
    const int halved[] = {255, 223, 191, 160, 128};
    for(int y = 0; y < 5; y++) {
        EXPECT_EQ(canvas.grey(0, y), halved[y]) << y;
    }
}

// Stops at fracs 51 and 204 of 11 pixels lie at pixels 2 and 8: flat before and after them.
TEST(LvDrawRect, GradientStopPositionsComeFromTheirFractions) {
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_grad.dir = LV_GRAD_DIR_HOR;
    dsc.bg_grad.stops[0] = {lv_color_black(), LV_OPA_COVER, 51};
    dsc.bg_grad.stops[1] = {lv_color_hex(0xC8C8C8), LV_OPA_COVER, 204};
    DrawCanvas canvas(LV_COLOR_FORMAT_RGB888, 11, 1);
    const lv_area_t coords{0, 0, 10, 0};
    lv_draw_rect(&canvas.layer, &dsc, &coords);
    const int expected[] = {0, 0, 0, 33, 67, 100, 133, 167, 200, 200, 200};
    for(int x = 0; x < 11; x++) {
        EXPECT_EQ(canvas.red(x, 0), expected[x]) << x;
    }
    // A gradient needs two stops and a direction; otherwise the plain background colour is drawn.
    dsc.bg_color = lv_color_hex(0x123456);
    dsc.bg_grad.stops_count = 1;
    lv_draw_rect(&canvas.layer, &dsc, &coords);
    EXPECT_EQ(canvas.at(5, 0), bgr(0x56, 0x34, 0x12));
}

// Outlines lie outside the rectangle, `pad` away from it; a rounded rectangle's outline is the ring
// between two rounded rectangles (inner radius = radius + pad, outer = that + width).
TEST(LvDrawRect, OutlineIsARingOutsideTheRectangle) {
    {
        DrawCanvas canvas(LV_COLOR_FORMAT_L8, 10, 10);
        canvas.fill(lv_color_black());
        lv_draw_rect_dsc_t dsc = white_rect(0);
        dsc.bg_opa = LV_OPA_TRANSP;
        dsc.outline_color = lv_color_white();
        dsc.outline_width = 1;
        dsc.outline_pad = 1;
        dsc.outline_opa = 51;
        const lv_area_t coords{3, 3, 6, 6};
        lv_draw_rect(&canvas.layer, &dsc, &coords);
        for(int y = 0; y < 10; y++) {
            for(int x = 0; x < 10; x++) {
                const bool ring =
                    (x >= 1 && x <= 8 && y >= 1 && y <= 8) && (x == 1 || x == 8 || y == 1 || y == 8);
                EXPECT_EQ(canvas.grey(x, y), ring ? 51 : 0) << x << "," << y;
            }
        }
    }
    DrawCanvas canvas(LV_COLOR_FORMAT_L8, 12, 12);
    canvas.fill(lv_color_black());
    lv_draw_rect_dsc_t dsc = white_rect(2);
    dsc.bg_opa = LV_OPA_TRANSP;
    dsc.outline_color = lv_color_white();
    dsc.outline_width = 2;
    const lv_area_t coords{2, 2, 9, 9};
    lv_draw_rect(&canvas.layer, &dsc, &coords);
    // The outer radius is 4 and the inner 2: each pixel is the outer coverage less the inner.
    const int corner[6][6] = {
        {0, 50, 176, 246, 255, 255}, {50, 246, 255, 255, 255, 255}, {176, 255, 159, 21, 0, 0},
        {246, 255, 21, 0, 0, 0},     {255, 255, 0, 0, 0, 0},        {255, 255, 0, 0, 0, 0},
    };
    for(int y = 0; y < 12; y++) {
        for(int x = 0; x < 12; x++) {
            const int i = std::min(x, 11 - x);
            const int j = std::min(y, 11 - y);
            EXPECT_EQ(canvas.grey(x, y), corner[j][i]) << x << "," << y;
        }
    }
}
