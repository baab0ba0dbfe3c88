#pragma once
// Colours and colour formats. `lv_color_t` is stored blue, green, red, which is also the byte order of an
// RGB888 pixel in a buffer; `lv_color32_t` adds alpha (ARGB8888, stored blue, green, red, alpha).

#include "lv_types.h"

typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
} lv_color32_t;

// The values are the library's: an image header stores them as they are.
typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0x00,
    LV_COLOR_FORMAT_RAW = 0x01,
    LV_COLOR_FORMAT_RAW_ALPHA = 0x02,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_I1 = 0x07,
    LV_COLOR_FORMAT_I2 = 0x08,
    LV_COLOR_FORMAT_I4 = 0x09,
    LV_COLOR_FORMAT_I8 = 0x0A,
    LV_COLOR_FORMAT_A1 = 0x0B,
    LV_COLOR_FORMAT_A2 = 0x0C,
    LV_COLOR_FORMAT_A4 = 0x0D,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
    LV_COLOR_FORMAT_RGB565 = 0x12,
    LV_COLOR_FORMAT_ARGB8565 = 0x13,
    LV_COLOR_FORMAT_RGB565A8 = 0x14,
    LV_COLOR_FORMAT_AL88 = 0x15,
} lv_color_format_t;

#define LV_COLOR_FORMAT_IS_INDEXED(cf) ((cf) >= LV_COLOR_FORMAT_I1 && (cf) <= LV_COLOR_FORMAT_I8)
#define LV_COLOR_FORMAT_IS_ALPHA_ONLY(cf) ((cf) >= LV_COLOR_FORMAT_A1 && (cf) <= LV_COLOR_FORMAT_A8)
// Bytes of the ARGB8888 palette in front of an indexed image's pixels: 4 bytes for each of 2^bpp colours.
#define LV_COLOR_INDEXED_PALETTE_SIZE(cf)                                                                    \
    (LV_COLOR_FORMAT_IS_INDEXED(cf) ? (1u << lv_color_format_get_bpp(cf)) : 0u)

// Bits per pixel of `cf`; 0 for a format without a fixed pixel size (unknown, raw).
uint8_t lv_color_format_get_bpp(lv_color_format_t cf);
// Bytes per pixel, rounded up (1 for the formats under 8 bits).
uint8_t lv_color_format_get_size(lv_color_format_t cf);

lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b);
// 0xRRGGBB.
lv_color_t lv_color_hex(uint32_t c);
lv_color_t lv_color_white(void);
lv_color_t lv_color_black(void);
bool lv_color_eq(lv_color_t a, lv_color_t b);
// The grey level the L8 format stores for `c`: (77 r + 150 g + 29 b) >> 8, weights that sum to 256 so that
// white stays 255.
uint8_t lv_color_luminance(lv_color_t c);
