// Images drawn into RGB888 and L8 layers: each pixel compared with the blend rules applied by hand to the
// colour and opacity the image gives it (palette entry, alpha, image opacity, recolour).
#include "draw_canvas.h"
#include "image_widget_support.h"

#include <string>

namespace {

// The background under every image: grey (77 * 40 + 150 * 80 + 29 * 120) >> 8 = 72 in L8.
const lv_color_t kBackground = lv_color_make(40, 80, 120);

const lv_color_format_t kLayers[] = {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8};

// What a pixel of `c` at opacity `a` over the background shows: {b, g, r}, or {grey, -1, -1} in L8.
std::array<int, 3> over_background(lv_color_format_t layer, lv_color32_t c, int a) {
    if(layer == LV_COLOR_FORMAT_L8) {
        return {blend_channel(luminance(c.red, c.green, c.blue),
                              luminance(kBackground.red, kBackground.green, kBackground.blue), a),
                -1, -1};
    }
    return {blend_channel(c.blue, kBackground.blue, a), blend_channel(c.green, kBackground.green, a),
            blend_channel(c.red, kBackground.red, a)};
}

const lv_color32_t kClear = argb(0, 0, 0, 0);
const lv_color32_t kMagenta = argb(255, 255, 0, 255);

struct DrawCase {
    const char* name;
    lv_color_format_t cf;
    uint16_t w, h, stride;
    std::vector<uint8_t> data;
    lv_opa_t opa;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    // Per pixel, row after row: the colour and opacity it is blended with (worked out from the image).
    std::vector<std::pair<lv_color32_t, int>> expect;
};

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<lv_color32_t> i4_palette() {
    std::vector<lv_color32_t> p(16, argb(255, 1, 2, 3));
    p[0] = kClear;
    p[1] = argb(255, 10, 20, 30);
    p[2] = argb(128, 255, 0, 0);
    p[15] = argb(51, 255, 255, 255);
    return p;
}

std::vector<DrawCase> draw_cases() {
    const lv_color_t black = lv_color_black();
    std::vector<DrawCase> cases;
    // 9 pixels a row: the last one is in the second byte, the first pixel in the top bit.
    // Row 0: 1 0 1 1 0 0 0 0 | 1, row 1: 0 1 0 0 0 0 0 1 | 0.
    {
        DrawCase c{"I1 crossing a byte",
                   LV_COLOR_FORMAT_I1,
                   9,
                   2,
                   2,
                   join(palette_bytes({kClear, kMagenta}), {0xB0, 0x80, 0x41, 0x00}),
                   LV_OPA_COVER,
                   black,
                   LV_OPA_TRANSP,
                   {}};
        const char* rows[] = {"101100001", "010000010"};
        for(const char* row : rows) {
            for(const char* p = row; *p; p++) {
                c.expect.push_back(*p == '1' ? std::make_pair(kMagenta, 255) : std::make_pair(kClear, 0));
            }
        }
        cases.push_back(std::move(c));
    }
    {
        // Indexes 0, 1, 2, 15: transparent, opaque, red at alpha 128 (red channel over 40:
        // (255 * 128 + 40 * 127 + 127) / 255 = 148), white at alpha 51.
        const std::vector<lv_color32_t> p = i4_palette();
        cases.push_back({"I4 with alpha in the palette",
                         LV_COLOR_FORMAT_I4,
                         4,
                         1,
                         2,
                         join(palette_bytes(p), {0x01, 0x2F}),
                         LV_OPA_COVER,
                         black,
                         LV_OPA_TRANSP,
                         {{p[0], 0}, {p[1], 255}, {p[2], 128}, {p[15], 51}}});
    }
    cases.push_back({"ARGB8888 alpha 255, 51, 2 and 253",
                     LV_COLOR_FORMAT_ARGB8888,
                     4,
                     1,
                     16,
                     argb_bytes({argb(255, 0, 200, 0), argb(51, 0, 200, 0), argb(2, 255, 255, 255),
                                 argb(253, 255, 255, 255)}),
                     LV_OPA_COVER,
                     black,
                     LV_OPA_TRANSP,
                     {{argb(255, 0, 200, 0), 255},
                      {argb(255, 0, 200, 0), 51},
                      {argb(255, 255, 255, 255), 2},
                      {argb(255, 255, 255, 255), 253}}});
    // Image opacity 51 with the pixel's own alpha: mix(51, 255) = 51, mix(51, 128) = (51 * 128 + 127) / 255
    // = 26.
    cases.push_back({"ARGB8888 at opa 51",
                     LV_COLOR_FORMAT_ARGB8888,
                     2,
                     1,
                     8,
                     argb_bytes({argb(255, 255, 255, 255), argb(128, 255, 255, 255)}),
                     51,
                     black,
                     LV_OPA_TRANSP,
                     {{argb(255, 255, 255, 255), 51}, {argb(255, 255, 255, 255), 26}}});
    // Red mixed into white at 128: (255 * 128 + 255 * 127 + 127) / 255 = 255 for red, (255 * 127 + 127)
    // / 255 = 127 for green and blue; the alpha (128) is kept.
    cases.push_back({"ARGB8888 recoloured",
                     LV_COLOR_FORMAT_ARGB8888,
                     2,
                     1,
                     8,
                     argb_bytes({argb(255, 255, 255, 255), argb(128, 255, 255, 255)}),
                     LV_OPA_COVER,
                     lv_color_make(255, 0, 0),
                     128,
                     {{argb(255, 255, 127, 127), 255}, {argb(255, 255, 127, 127), 128}}});
    // A recolour opacity of 2 or less leaves the colour as it is.
    cases.push_back({"ARGB8888 recolour at opa 2",
                     LV_COLOR_FORMAT_ARGB8888,
                     1,
                     1,
                     4,
                     argb_bytes({argb(255, 255, 255, 255)}),
                     LV_OPA_COVER,
                     lv_color_make(255, 0, 0),
                     2,
                     {{argb(255, 255, 255, 255), 255}}});
    // An alpha-only image takes the recolour's colour in full, even at recolour opacity 0.
    cases.push_back({"A8 in the recolour",
                     LV_COLOR_FORMAT_A8,
                     3,
                     1,
                     3,
                     {255, 128, 0},
                     LV_OPA_COVER,
                     lv_color_make(0, 0, 255),
                     LV_OPA_TRANSP,
                     {{argb(255, 0, 0, 255), 255}, {argb(255, 0, 0, 255), 128}, {kClear, 0}}});
    // With the default recolour (black) it is black.
    cases.push_back({"A8 with the default recolour",
                     LV_COLOR_FORMAT_A8,
                     1,
                     1,
                     1,
                     {200},
                     LV_OPA_COVER,
                     black,
                     LV_OPA_TRANSP,
                     {{argb(255, 0, 0, 0), 200}}});
    return cases;
}

} // namespace

TEST(LvDrawImage, EachPixelIsItsColourBlendedByTheRules) {
    image_test_run([] {
        for(lv_color_format_t layer_cf : kLayers) {
            for(const DrawCase& c : draw_cases()) {
                SCOPED_TRACE(std::string(c.name) +
                             (layer_cf == LV_COLOR_FORMAT_L8 ? " in L8" : " in RGB888"));
                TestImage image(c.cf, c.w, c.h, c.stride, c.data);
                // The layer sits at (10, 20) on the display: the image is placed in display coordinates.
                DrawCanvas canvas(layer_cf, c.w + 2, c.h + 2, 10, 20);
                canvas.fill(kBackground);
                lv_draw_image_dsc_t dsc;
                lv_draw_image_dsc_init(&dsc);
                dsc.src = &image.dsc;
                dsc.opa = c.opa;
                dsc.recolor = c.recolor;
                dsc.recolor_opa = c.recolor_opa;
                const lv_area_t coords = {11, 21, 11 + c.w - 1, 21 + c.h - 1};
                lv_draw_image(&canvas.layer, &dsc, &coords);
                for(int32_t y = 20; y < 20 + c.h + 2; y++) {
                    for(int32_t x = 10; x < 10 + c.w + 2; x++) {
                        const bool inside =
                            x >= coords.x1 && x <= coords.x2 && y >= coords.y1 && y <= coords.y2;
                        const auto& e = inside ? c.expect[(size_t)(y - 21) * c.w + (size_t)(x - 11)]
                                               : std::make_pair(kClear, 0);
                        EXPECT_EQ(canvas.at(x, y), over_background(layer_cf, e.first, e.second))
                            << "at " << x << "," << y;
                    }
                }
                EXPECT_TRUE(canvas.padding_intact());
            }
        }
    });
}

TEST(LvDrawImage, OnlyThePixelsInsideTheAreaTheClipAndTheBufferChange) {
    image_test_run([] {
        // A 4 x 4 opaque white image at (1, 1), its area cut to 3 x 3, the clip leaving out column 1 and the
        // buffer ending at column 3 and row 3: white exactly on columns 2..3 of rows 1..3.
        TestImage image(LV_COLOR_FORMAT_ARGB8888, 4, 4, 16,
                        argb_bytes(std::vector<lv_color32_t>(16, argb(255, 255, 255, 255))));
        for(lv_color_format_t layer_cf : kLayers) {
            DrawCanvas canvas(layer_cf, 4, 4);
            canvas.fill(lv_color_black());
            canvas.layer._clip_area = lv_area_t{2, 0, 10, 10};
            lv_draw_image_dsc_t dsc;
            lv_draw_image_dsc_init(&dsc);
            dsc.src = &image.dsc;
            const lv_area_t coords = {1, 1, 3, 3};
            lv_draw_image(&canvas.layer, &dsc, &coords);
            for(int32_t y = 0; y < 4; y++) {
                for(int32_t x = 0; x < 4; x++) {
                    const int want = x >= 2 && y >= 1 ? 255 : 0;
                    EXPECT_EQ(canvas.at(x, y)[0], want) << x << "," << y;
                }
            }
            EXPECT_TRUE(canvas.padding_intact());
        }
    });
}

TEST(LvDrawImage, ARefusedSourceOrAnOpacityOfTwoDrawsNothing) {
    image_test_run([] {
        TestImage white(LV_COLOR_FORMAT_ARGB8888, 1, 1, 4, argb_bytes({argb(255, 255, 255, 255)}));
        TestImage bad(LV_COLOR_FORMAT_ARGB8888, 1, 1, 4, {});
        bad.dsc.data_size = 2; // shorter than its one pixel
        struct {
            const void* src;
            lv_opa_t opa;
        } const cases[] = {
            {&white.dsc, 2}, {&bad.dsc, LV_OPA_COVER}, {"C:/none.image", LV_OPA_COVER}, {nullptr, 255}};
        for(const auto& c : cases) {
            DrawCanvas canvas(LV_COLOR_FORMAT_RGB888, 1, 1);
            canvas.fill(lv_color_black());
            lv_draw_image_dsc_t dsc;
            lv_draw_image_dsc_init(&dsc);
            dsc.src = c.src;
            dsc.opa = c.opa;
            const lv_area_t coords = {0, 0, 0, 0};
            lv_draw_image(&canvas.layer, &dsc, &coords);
            EXPECT_EQ(canvas.at(0, 0), bgr(0, 0, 0));
        }
    });
}
