#pragma once
// A pixel buffer for the drawing tests: a layer over `w` x `h` pixels placed at (x0, y0) in display
// coordinates, with rows padded beyond the pixels so that a write past a row's end is seen.

#include "lvgl.h"

#include <array>
#include <vector>

struct DrawCanvas {
    static constexpr uint8_t kPadding = 0xA5; // the bytes after each row's pixels
    static constexpr uint32_t kRowPadding = 5;

    DrawCanvas(lv_color_format_t cf, int32_t w, int32_t h, int32_t x0 = 0, int32_t y0 = 0)
        : size(cf == LV_COLOR_FORMAT_L8 ? 1u : 3u), width(w), height(h),
          bytes((size_t)((uint32_t)w * size + kRowPadding) * (uint32_t)h, kPadding) {
        layer.buf = bytes.data();
        layer.stride = (uint32_t)w * size + kRowPadding;
        layer.color_format = cf;
        layer.buf_area = lv_area_t{x0, y0, x0 + w - 1, y0 + h - 1};
        layer._clip_area = layer.buf_area;
        layer.user_data = nullptr;
    }

    // Every pixel set to `c` (its grey level in L8).
    void fill(lv_color_t c) {
        for(int32_t y = 0; y < height; y++) {
            for(int32_t x = 0; x < width; x++) {
                uint8_t* p = &bytes[(size_t)y * layer.stride + (size_t)x * size];
                if(size == 1) {
                    p[0] = lv_color_luminance(c);
                } else {
                    p[0] = c.blue;
                    p[1] = c.green;
                    p[2] = c.red;
                }
            }
        }
    }

    // The bytes of the pixel at display coordinates (x, y): {b, g, r} in RGB888, {grey, -, -} in L8.
    std::array<int, 3> at(int32_t x, int32_t y) const {
        const uint8_t* p =
            &bytes[(size_t)(y - layer.buf_area.y1) * layer.stride + (size_t)(x - layer.buf_area.x1) * size];
        if(size == 1) {
            return {p[0], -1, -1};
        }
        return {p[0], p[1], p[2]};
    }
    int grey(int32_t x, int32_t y) const {
        return at(x, y)[0];
    }
    int red(int32_t x, int32_t y) const {
        return at(x, y)[2];
    }

    bool padding_intact() const {
        for(int32_t y = 0; y < height; y++) {
            for(uint32_t i = (uint32_t)width * size; i < layer.stride; i++) {
                if(bytes[(size_t)y * layer.stride + i] != kPadding) {
                    return false;
                }
            }
        }
        return true;
    }

    uint32_t size;
    int32_t width;
    int32_t height;
    std::vector<uint8_t> bytes;
    lv_layer_t layer{};
};

inline std::array<int, 3> bgr(int b, int g, int r) {
    return {b, g, r};
}
