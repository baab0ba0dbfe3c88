#include "lv_image_pixels.h"

static lv_color32_t color32(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    return lv_color32_t{b, g, r, a};
}

static void indexed(const uint8_t* row, const uint8_t* palette, uint32_t bpp, uint32_t w, lv_color32_t* out) {
    const uint32_t per_byte = 8u / bpp;
    const uint32_t mask = (1u << bpp) - 1u;
    for(uint32_t x = 0; x < w; x++) {
        const uint32_t shift = 8u - bpp * (x % per_byte + 1u);
        const uint32_t index = (uint32_t)(row[x / per_byte] >> shift) & mask;
        const uint8_t* entry = palette + 4u * index;
        out[x] = color32(entry[0], entry[1], entry[2], entry[3]);
    }
}

void lv_image_pixels_to_argb8888(lv_color_format_t cf, const uint8_t* row, const uint8_t* palette, uint32_t w,
                                 lv_color32_t* out) {
    switch(cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8:
            indexed(row, palette, lv_color_format_get_bpp(cf), w, out);
            return;
        case LV_COLOR_FORMAT_L8:
            for(uint32_t x = 0; x < w; x++) {
                out[x] = color32(row[x], row[x], row[x], 0xFF);
            }
            return;
        case LV_COLOR_FORMAT_AL88:
            for(uint32_t x = 0; x < w; x++) {
                const uint8_t l = row[2 * x];
                out[x] = color32(l, l, l, row[2 * x + 1]);
            }
            return;
        case LV_COLOR_FORMAT_RGB888:
            for(uint32_t x = 0; x < w; x++) {
                out[x] = color32(row[3 * x], row[3 * x + 1], row[3 * x + 2], 0xFF);
            }
            return;
        case LV_COLOR_FORMAT_ARGB8888:
            for(uint32_t x = 0; x < w; x++) {
                out[x] = color32(row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]);
            }
            return;
        case LV_COLOR_FORMAT_A8:
            for(uint32_t x = 0; x < w; x++) {
                out[x] = color32(0, 0, 0, row[x]);
            }
            return;
        default:
            // The header check lets no other format through.
            return;
    }
}
