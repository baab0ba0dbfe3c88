#include "lv_color.h"

uint8_t lv_color_format_get_bpp(lv_color_format_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_A1:
            return 1;
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_A2:
            return 2;
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_A4:
            return 4;
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_A8:
            return 8;
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_AL88:
            return 16;
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_ARGB8565:
        case LV_COLOR_FORMAT_RGB565A8: // 16 bits of colour, the alpha plane after them
            return 24;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888:
            return 32;
        case LV_COLOR_FORMAT_UNKNOWN:
        case LV_COLOR_FORMAT_RAW:
        case LV_COLOR_FORMAT_RAW_ALPHA:
            break;
    }
    return 0;
}

uint8_t lv_color_format_get_size(lv_color_format_t cf) {
    return (uint8_t)((lv_color_format_get_bpp(cf) + 7) >> 3);
}

lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    return lv_color_t{b, g, r};
}

lv_color_t lv_color_hex(uint32_t c) {
    return lv_color_make((uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c);
}

lv_color_t lv_color_white(void) {
    return lv_color_make(0xFF, 0xFF, 0xFF);
}

lv_color_t lv_color_black(void) {
    return lv_color_make(0, 0, 0);
}

bool lv_color_eq(lv_color_t a, lv_color_t b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

uint8_t lv_color_luminance(lv_color_t c) {
    return (uint8_t)((77u * c.red + 150u * c.green + 29u * c.blue) >> 8);
}
