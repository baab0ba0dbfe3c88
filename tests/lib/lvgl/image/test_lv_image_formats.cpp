// Every colour format decoded to exact ARGB8888 values, read from a descriptor and from a file alike.
#include "image_test_drive.h"
#include "lvgl.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

void run(std::function<void()> body) {
    FirmwareRun r = firmware_run_service(std::move(body));
    EXPECT_TRUE(r.child_ok) << r.failure << r.console;
    // A crash resets the run and ends it without a failed assertion: it must show as a failure here.
    EXPECT_FALSE(r.crashed) << r.console;
}

lv_color32_t argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return lv_color32_t{b, g, r, a};
}

// Palette entry i of the test palettes: distinct in every channel, so a wrong index shows.
lv_color32_t entry(uint32_t i) {
    return argb((uint8_t)(0x80 | i), (uint8_t)i, (uint8_t)(0xFF - i), (uint8_t)(i ^ 0x5A));
}

std::vector<uint8_t> palette(uint32_t count) {
    std::vector<uint8_t> bytes;
    for(uint32_t i = 0; i < count; i++) {
        const lv_color32_t c = entry(i);
        for(uint8_t byte : {c.blue, c.green, c.red, c.alpha}) {
            bytes.push_back(byte);
        }
    }
    return bytes;
}

struct FormatCase {
    const char* name;
    lv_color_format_t cf;
    uint16_t w, h, stride;
    std::vector<uint8_t> data;        // palette and rows
    std::vector<lv_color32_t> expect; // row after row
};

std::vector<uint8_t> join(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> out(a.size() + b.size());
    std::copy(a.begin(), a.end(), out.begin());
    std::copy(b.begin(), b.end(), out.begin() + (ptrdiff_t)a.size());
    return out;
}

std::vector<FormatCase> format_cases() {
    const lv_color32_t e0 = entry(0), e1 = entry(1), e2 = entry(2), e3 = entry(3);
    return {
        // 10 pixels in 2 bytes and one byte of padding per row; the first pixel is the top bit.
        {"I1 with padding",
         LV_COLOR_FORMAT_I1,
         10,
         2,
         3,
         join(palette(2), {0xB0, 0x40, 0xEE, 0x4F, 0xC0, 0x11}),
         {e1, e0, e1, e1, e0, e0, e0, e0, e0, e1, //
          e0, e1, e0, e0, e1, e1, e1, e1, e1, e1}},
        {"I2", LV_COLOR_FORMAT_I2, 5, 1, 2, join(palette(4), {0x1E, 0x80}), {e0, e1, e3, e2, e2}},
        {"I4 with padding",
         LV_COLOR_FORMAT_I4,
         3,
         2,
         3,
         join(palette(16), {0x1F, 0x20, 0x77, 0xE0, 0x0D, 0x77}),
         {e1, entry(15), e2, entry(14), e0, e0}},
        {"I8",
         LV_COLOR_FORMAT_I8,
         3,
         1,
         3,
         join(palette(256), {0xFE, 0x01, 0x80}),
         {entry(0xFE), e1, entry(0x80)}},
        {"L8 with padding",
         LV_COLOR_FORMAT_L8,
         2,
         2,
         3,
         {0x00, 0x7F, 0x99, 0xFF, 0x10, 0x99},
         {argb(0xFF, 0, 0, 0), argb(0xFF, 0x7F, 0x7F, 0x7F), argb(0xFF, 0xFF, 0xFF, 0xFF),
          argb(0xFF, 0x10, 0x10, 0x10)}},
        {"AL88",
         LV_COLOR_FORMAT_AL88,
         2,
         1,
         4,
         {0x40, 0x80, 0xFF, 0x00},
         {argb(0x80, 0x40, 0x40, 0x40), argb(0x00, 0xFF, 0xFF, 0xFF)}},
        {"RGB888 bytes blue green red",
         LV_COLOR_FORMAT_RGB888,
         2,
         1,
         6,
         {0x01, 0x02, 0x03, 0xA0, 0xB0, 0xC0},
         {argb(0xFF, 0x03, 0x02, 0x01), argb(0xFF, 0xC0, 0xB0, 0xA0)}},
        {"ARGB8888 bytes blue green red alpha",
         LV_COLOR_FORMAT_ARGB8888,
         1,
         2,
         4,
         {0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30, 0x00},
         {argb(0x04, 0x03, 0x02, 0x01), argb(0x00, 0x30, 0x20, 0x10)}},
        {"A8 black with the alpha",
         LV_COLOR_FORMAT_A8,
         3,
         1,
         3,
         {0x00, 0x80, 0xFF},
         {argb(0x00, 0, 0, 0), argb(0x80, 0, 0, 0), argb(0xFF, 0, 0, 0)}},
    };
}

void expect_rows(const lv_image_decoder_dsc_t& dsc, const FormatCase& c, const std::string& how) {
    ASSERT_EQ(dsc.header.w, c.w) << how;
    ASSERT_EQ(dsc.header.h, c.h) << how;
    EXPECT_EQ(dsc.header.cf, (uint32_t)c.cf) << how;
    std::vector<lv_color32_t> row(c.w + 1, argb(0x11, 0x22, 0x33, 0x44));
    for(uint32_t y = 0; y < c.h; y++) {
        ASSERT_EQ(lv_image_decoder_read_row(&dsc, (int32_t)y, row.data()), LV_RESULT_OK) << how;
        for(uint32_t x = 0; x < c.w; x++) {
            const lv_color32_t got = row[x], want = c.expect[y * c.w + x];
            EXPECT_TRUE(got.blue == want.blue && got.green == want.green && got.red == want.red &&
                        got.alpha == want.alpha)
                << how << " x " << x << " y " << y << ": a r g b " << (int)got.alpha << " " << (int)got.red
                << " " << (int)got.green << " " << (int)got.blue;
        }
        EXPECT_EQ(row[c.w].alpha, 0x11) << how << ": wrote past the row";
    }
}

} // namespace

TEST(LvImageFormats, EveryFormatGivesItsExactColoursFromADescriptorAndFromAFile) {
    run([] {
        // Files through a drive without a read cache, with one smaller than some files, and with the 5 KiB of
        // the card's driver.
        for(const uint32_t cache_size : {0u, 64u, 5120u}) {
            ImageTestDrive drive;
            drive.register_as_default(cache_size);
            for(const FormatCase& c : format_cases()) {
                const std::string how = std::string(c.name) + ", cache " + std::to_string(cache_size);
                const std::string path = std::string("/ext/images/") + c.name + ".image";
                drive.files[path] = join(
                    image_header_bytes(LV_IMAGE_HEADER_MAGIC, (uint8_t)c.cf, 0, c.w, c.h, c.stride), c.data);
                lv_image_decoder_dsc_t dsc;
                ASSERT_EQ(lv_image_decoder_open(&dsc, path.c_str()), LV_RESULT_OK)
                    << how << ": " << dsc.error_msg;
                EXPECT_EQ(dsc.src_type, LV_IMAGE_SRC_FILE);
                expect_rows(dsc, c, how + " (file)");
                lv_image_decoder_close(&dsc);
            }
        }
        for(const FormatCase& c : format_cases()) {
            lv_image_dsc_t image = {};
            image.header.magic = LV_IMAGE_HEADER_MAGIC;
            image.header.cf = c.cf;
            image.header.w = c.w;
            image.header.h = c.h;
            image.header.stride = c.stride;
            image.data = c.data.data();
            image.data_size = (uint32_t)c.data.size();
            lv_image_decoder_dsc_t dsc;
            ASSERT_EQ(lv_image_decoder_open(&dsc, &image), LV_RESULT_OK) << c.name << ": " << dsc.error_msg;
            EXPECT_EQ(dsc.src_type, LV_IMAGE_SRC_VARIABLE);
            expect_rows(dsc, c, std::string(c.name) + " (descriptor)");
            lv_image_decoder_close(&dsc);
        }
    });
}

TEST(LvImageFormats, RowsOutsideTheImageAndAClosedImageReadNothing) {
    run([] {
        const std::vector<uint8_t> pixels = {1, 2, 3, 4};
        lv_image_dsc_t image = {};
        image.header.magic = LV_IMAGE_HEADER_MAGIC;
        image.header.cf = LV_COLOR_FORMAT_A8;
        image.header.w = 2;
        image.header.h = 2;
        image.data = pixels.data();
        image.data_size = 4;
        lv_image_decoder_dsc_t dsc;
        ASSERT_EQ(lv_image_decoder_open(&dsc, &image), LV_RESULT_OK);
        // A stride of 0 is read as packed rows.
        EXPECT_EQ(dsc.header.stride, 2u);
        lv_color32_t row[2] = {};
        ASSERT_EQ(lv_image_decoder_read_row(&dsc, 1, row), LV_RESULT_OK);
        EXPECT_EQ(row[0].alpha, 3);
        EXPECT_EQ(row[1].alpha, 4);
        EXPECT_EQ(lv_image_decoder_read_row(&dsc, 2, row), LV_RESULT_INVALID);
        EXPECT_EQ(lv_image_decoder_read_row(&dsc, -1, row), LV_RESULT_INVALID);
        lv_image_decoder_close(&dsc);
        EXPECT_EQ(lv_image_decoder_read_row(&dsc, 0, row), LV_RESULT_INVALID);
        lv_image_decoder_close(&dsc);
    });
}
