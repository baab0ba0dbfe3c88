#include "lvgl.h"

#include <gtest/gtest.h>

TEST(LvColor, FormatsHaveTheirPixelSizes) {
    struct Case {
        lv_color_format_t cf;
        uint8_t bpp;
        uint32_t palette_entries;
    };
    const Case cases[] = {
        {LV_COLOR_FORMAT_I1, 1, 2},      {LV_COLOR_FORMAT_I2, 2, 4},      {LV_COLOR_FORMAT_I4, 4, 16},
        {LV_COLOR_FORMAT_I8, 8, 256},    {LV_COLOR_FORMAT_L8, 8, 0},      {LV_COLOR_FORMAT_A8, 8, 0},
        {LV_COLOR_FORMAT_AL88, 16, 0},   {LV_COLOR_FORMAT_RGB888, 24, 0}, {LV_COLOR_FORMAT_ARGB8888, 32, 0},
        {LV_COLOR_FORMAT_UNKNOWN, 0, 0},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(lv_color_format_get_bpp(c.cf), c.bpp) << (int)c.cf;
        EXPECT_EQ(LV_COLOR_INDEXED_PALETTE_SIZE(c.cf), c.palette_entries) << (int)c.cf;
    }
}

TEST(LvColor, HexIsStoredBlueGreenRedAndLuminanceKeepsTheEnds) {
    const lv_color_t c = lv_color_hex(0x104224);
    EXPECT_EQ(c.red, 0x10);
    EXPECT_EQ(c.green, 0x42);
    EXPECT_EQ(c.blue, 0x24);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&c);
    EXPECT_EQ(bytes[0], 0x24); // the byte order of an RGB888 pixel in a buffer
    EXPECT_EQ(lv_color_luminance(lv_color_white()), 255);
    EXPECT_EQ(lv_color_luminance(lv_color_black()), 0);
    EXPECT_EQ(lv_color_luminance(lv_color_hex(0xAAAAAA)), 0xAA);
    EXPECT_EQ(lv_color_luminance(lv_color_hex(0xFF0000)), 76); // 77 * 255 >> 8
}
