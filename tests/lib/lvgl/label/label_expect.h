#pragma once
// What a text draw must leave in a canvas, built glyph by glyph from the test font's patterns and the
// blend rules of lv_draw_sw_blend.h, to compare with a canvas drawn by the library.

#include "../draw/draw_canvas.h"
#include "label_test_font.h"

#include <gtest/gtest.h>

#include <string>

namespace label_test {

struct Expected {
    DrawCanvas canvas;
    int bpp;
    lv_color_t color;
    lv_opa_t opa;
    lv_area_t clip;

    Expected(lv_color_format_t cf, int32_t w, int32_t h, lv_color_t bg, int bpp_, lv_color_t c, lv_opa_t o)
        : canvas(cf, w, h), bpp(bpp_), color(c), opa(o), clip(canvas.layer.buf_area) {
        canvas.fill(bg);
    }

    // The pattern (`w` × `h` pixels) with its top-left pixel at (x, y).
    void glyph(const char* const* rows, int w, int h, int32_t x, int32_t y) {
        for(int r = 0; r < h; r++) {
            for(int c = 0; c < w; c++) {
                blend(x + c, y + r, pattern_coverage(rows[r][c], bpp));
            }
        }
    }
    // A letter 'a'..'z' with the pen at x and its line's top at y.
    void letter(int32_t x, int32_t y) {
        glyph(kLetter, 3, 4, x, y + 1);
    }

    void blend(int32_t x, int32_t y, int coverage) {
        lv_point_t p = {x, y};
        if(!lv_area_is_point_on(&clip, &p)) {
            return;
        }
        const int a = (opa * coverage + 127) / 255;
        if(a <= LV_OPA_MIN) {
            return;
        }
        uint8_t* px = &canvas.bytes[(size_t)(y - canvas.layer.buf_area.y1) * canvas.layer.stride +
                                    (size_t)(x - canvas.layer.buf_area.x1) * canvas.size];
        auto mix = [a](int fg, int bg) {
            return a >= LV_OPA_MAX ? fg : (fg * a + bg * (255 - a) + 127) / 255;
        };
        if(canvas.size == 1) {
            px[0] = (uint8_t)mix(lv_color_luminance(color), px[0]);
        } else {
            px[0] = (uint8_t)mix(color.blue, px[0]);
            px[1] = (uint8_t)mix(color.green, px[1]);
            px[2] = (uint8_t)mix(color.red, px[2]);
        }
    }
};

// The first pixel where two canvases differ, or "" when they are the same.
inline std::string first_difference(const DrawCanvas& got, const DrawCanvas& want) {
    for(int32_t y = 0; y < want.height; y++) {
        for(int32_t x = 0; x < want.width; x++) {
            const int32_t dx = x + want.layer.buf_area.x1, dy = y + want.layer.buf_area.y1;
            if(got.at(dx, dy) != want.at(dx, dy)) {
                const auto g = got.at(dx, dy), w = want.at(dx, dy);
                return "pixel (" + std::to_string(dx) + ", " + std::to_string(dy) + "): got " +
                       std::to_string(g[0]) + "," + std::to_string(g[1]) + "," + std::to_string(g[2]) +
                       " want " + std::to_string(w[0]) + "," + std::to_string(w[1]) + "," +
                       std::to_string(w[2]);
            }
        }
    }
    return got.padding_intact() ? "" : "a row's padding was written";
}

} // namespace label_test
