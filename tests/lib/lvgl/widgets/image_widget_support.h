#pragma once
// What the image widget tests share: a run in the firmware process, images built in memory, a display
// over a direct frame buffer, and the expected value of a pixel blended by the documented rules.

#include "lvgl_test_run.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

inline void image_test_run(std::function<void()> body) {
    lvgl_test_run(std::move(body));
}

inline lv_color32_t argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return lv_color32_t{b, g, r, a};
}

// An image descriptor with its bytes (palette, then rows of `stride` bytes).
struct TestImage {
    std::vector<uint8_t> data;
    lv_image_dsc_t dsc{};

    TestImage(lv_color_format_t cf, uint16_t w, uint16_t h, uint16_t stride, std::vector<uint8_t> bytes)
        : data(std::move(bytes)) {
        dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
        dsc.header.cf = cf;
        dsc.header.w = w;
        dsc.header.h = h;
        dsc.header.stride = stride;
        dsc.data_size = (uint32_t)data.size();
        dsc.data = data.data();
    }
    TestImage(const TestImage&) = delete;
};

inline std::vector<uint8_t> palette_bytes(const std::vector<lv_color32_t>& colours) {
    std::vector<uint8_t> out;
    for(const lv_color32_t& c : colours) {
        out.insert(out.end(), {c.blue, c.green, c.red, c.alpha});
    }
    return out;
}

// ARGB8888 rows of `pixels` (row after row).
inline std::vector<uint8_t> argb_bytes(const std::vector<lv_color32_t>& pixels) {
    return palette_bytes(pixels);
}

// One channel blended by the documented rule, with its thresholds.
inline int blend_channel(int fg, int bg, int a) {
    if(a <= LV_OPA_MIN) {
        return bg;
    }
    if(a >= LV_OPA_MAX) {
        return fg;
    }
    return (fg * a + bg * (255 - a) + 127) / 255;
}

inline int luminance(int r, int g, int b) {
    return (77 * r + 150 * g + 29 * b) >> 8;
}

// A display with a direct frame buffer of `cf` (RGB888 or L8), every byte 0xAA until drawn.
struct TestPanel {
    int32_t w, h;
    uint32_t px;
    std::vector<uint8_t> buf;
    lv_display_t* disp = nullptr;
    int flushes = 0;

    static void flush_cb(lv_display_t* disp, const lv_area_t*, uint8_t*) {
        static_cast<TestPanel*>(lv_display_get_user_data(disp))->flushes++;
        lv_display_flush_ready(disp);
    }

    TestPanel(lv_color_format_t cf, int32_t width, int32_t height)
        : w(width), h(height), px(cf == LV_COLOR_FORMAT_L8 ? 1u : 3u),
          buf((size_t)width * height * px, 0xAA) {
        disp = lv_display_create(w, h);
        lv_display_set_user_data(disp, this);
        lv_display_set_color_format(disp, cf);
        lv_display_set_flush_cb(disp, flush_cb);
        lv_display_set_buffers(disp, buf.data(), nullptr, (uint32_t)buf.size(),
                               LV_DISPLAY_RENDER_MODE_DIRECT);
    }
    TestPanel(const TestPanel&) = delete;

    bool l8() const {
        return px == 1;
    }
    // The active screen, opaque black.
    lv_obj_t* black_screen() const {
        lv_obj_t* scr = lv_display_get_screen_active(disp);
        lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
        lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
        return scr;
    }
    void refresh() {
        lv_refr_now(disp);
    }
    // {b, g, r} in RGB888, {grey, grey, grey} in L8.
    std::array<int, 3> at(int32_t x, int32_t y) const {
        EXPECT_TRUE(x >= 0 && x < w && y >= 0 && y < h) << x << "," << y << " is off the display";
        if(x < 0 || x >= w || y < 0 || y >= h) {
            return {-1, -1, -1};
        }
        const uint8_t* p = &buf[((size_t)y * w + x) * px];
        return l8() ? std::array<int, 3>{p[0], p[0], p[0]} : std::array<int, 3>{p[0], p[1], p[2]};
    }
    // What a pixel of colour (r, g, b) at opacity `a` over black shows in this format.
    std::array<int, 3> over_black(int r, int g, int b, int a) const {
        if(l8()) {
            const int v = blend_channel(luminance(r, g, b), 0, a);
            return {v, v, v};
        }
        return {blend_channel(b, 0, a), blend_channel(g, 0, a), blend_channel(r, 0, a)};
    }
    // Whether every pixel outside [x1, x2] x [y1, y2] is black.
    bool black_outside(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
        for(int32_t y = 0; y < h; y++) {
            for(int32_t x = 0; x < w; x++) {
                const bool inside = x >= x1 && x <= x2 && y >= y1 && y <= y2;
                if(!inside && at(x, y) != std::array<int, 3>{0, 0, 0}) {
                    return false;
                }
            }
        }
        return true;
    }
};

// A plain object without theme styles, at (x, y) of size w x h.
inline lv_obj_t* plain_box(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_remove_style_all(obj);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    return obj;
}
