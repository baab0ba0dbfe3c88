// The rules a header passes before any pixel is read, as tables of headers that each break one rule next to
// one that just keeps it; the file names the decoder takes; short reads; and what the source's first byte
// makes of it.
#include "core/memmgr.h"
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

std::string log_text;
void capture_log(lv_log_level_t, const char* line) {
    log_text += line;
}

constexpr uint8_t kMagic = LV_IMAGE_HEADER_MAGIC;
constexpr uint16_t kCompressed = LV_IMAGE_FLAGS_COMPRESSED;

struct FileCase {
    const char* name;
    std::vector<uint8_t> header; // 12 bytes, or fewer for a truncated file
    uint32_t content;            // bytes after the header (zeros)
    const char* refusal;         // null: the image opens
};

std::vector<uint8_t> hdr(uint8_t first, uint8_t cf, uint16_t flags, uint16_t w, uint16_t h, uint16_t stride) {
    return image_header_bytes(first, cf, flags, w, h, stride);
}
// The legacy layout: the first byte is the colour format.
std::vector<uint8_t> legacy(uint8_t cf, uint16_t w, uint16_t h, uint16_t stride) {
    return image_header_bytes(cf, 0, 0, w, h, stride);
}

const uint8_t RGB888 = LV_COLOR_FORMAT_RGB888, A8 = LV_COLOR_FORMAT_A8, I4 = LV_COLOR_FORMAT_I4,
              ARGB = LV_COLOR_FORMAT_ARGB8888;

std::vector<FileCase> file_cases() {
    return {
        {"legacy RGB888", legacy(RGB888, 2, 2, 6), 12, nullptr},
        {"legacy, no format", legacy(0x03, 2, 2, 6), 12, "unknown colour format"},
        {"legacy, zero format", legacy(0x00, 2, 2, 6), 12, "unknown colour format"},
        {"legacy RGB565, not decoded here", legacy(LV_COLOR_FORMAT_RGB565, 2, 2, 6), 12,
         "unknown colour format"},
        {"legacy stride one byte short of a row", legacy(RGB888, 4, 1, 11), 12, "stride shorter than a row"},
        {"legacy stride a row", legacy(RGB888, 4, 1, 12), 12, nullptr},
        {"legacy file one byte short", legacy(RGB888, 4, 1, 12), 11, "file shorter than its header says"},
        {"legacy I4, palette counted", legacy(I4, 2, 1, 1), 64, "file shorter than its header says"},
        {"legacy I4 with palette and row", legacy(I4, 2, 1, 1), 65, nullptr},
        {"legacy width 2049", legacy(A8, 2049, 1, 2049), 2049, "size out of bounds"},
        {"legacy width 2048", legacy(A8, 2048, 1, 2048), 2048, nullptr},
        {"legacy height 2049", legacy(A8, 1, 2049, 1), 2049, "size out of bounds"},
        {"legacy height 2048", legacy(A8, 1, 2048, 1), 2048, nullptr},
        {"legacy width 0", legacy(A8, 0, 1, 1), 1, "size out of bounds"},
        {"v9 no format", hdr(kMagic, 0x03, 0, 2, 2, 6), 12, "unknown colour format"},
        {"v9 format byte beyond every format", hdr(kMagic, 0xC5, 0, 2, 2, 6), 12, "unknown colour format"},
        {"v9 XRGB8888, not decoded here", hdr(kMagic, LV_COLOR_FORMAT_XRGB8888, 0, 1, 1, 4), 4,
         "unknown colour format"},
        {"v9 stride one byte short of a row", hdr(kMagic, RGB888, 0, 4, 1, 11), 12,
         "stride shorter than a row"},
        {"v9 file one byte short", hdr(kMagic, RGB888, 0, 4, 2, 13), 25, "file shorter than its header says"},
        {"v9 file with a padded last row", hdr(kMagic, RGB888, 0, 4, 2, 13), 26, nullptr},
        {"v9 width 2049", hdr(kMagic, A8, 0, 2049, 1, 2049), 2049, "size out of bounds"},
        {"v9 height 2049", hdr(kMagic, A8, 0, 1, 2049, 1), 2049, "size out of bounds"},
        {"v9 height 0", hdr(kMagic, A8, 0, 1, 0, 1), 1, "size out of bounds"},
        {"v9 premultiplied", hdr(kMagic, ARGB, LV_IMAGE_FLAGS_PREMULTIPLIED, 1, 1, 4), 4,
         "premultiplied alpha is not supported"},
        {"v9 the largest load", hdr(kMagic, A8, 0, 2048, 64, 2048), 2048 * 64, nullptr},
        {"v9 one row more than the largest load", hdr(kMagic, A8, 0, 2048, 65, 2048), 2048 * 65,
         "image too large to load"},
        {"11 bytes", std::vector<uint8_t>(11, kMagic), 0, "file shorter than an image header"},
        {"compressed without its compression header", hdr(kMagic, ARGB, kCompressed, 1, 1, 4), 3,
         "file shorter than its compression header"},
    };
}

std::vector<uint8_t> file_of(const std::vector<uint8_t>& header, uint32_t content) {
    std::vector<uint8_t> bytes(header.size() + content, 0);
    std::copy(header.begin(), header.end(), bytes.begin());
    return bytes;
}

// Opens `src` and asks for its header: both agree, a refusal leaves the heap as it was and logs its reason.
void expect_verdict(const void* src, const char* refusal, const std::string& name) {
    const size_t free_before = xPortGetFreeHeapSize();
    log_text.clear();
    lv_image_header_t header = {};
    const lv_result_t info = lv_image_decoder_get_info(src, &header);
    lv_image_decoder_dsc_t dsc;
    const lv_result_t open = lv_image_decoder_open(&dsc, src);
    if(refusal) {
        EXPECT_EQ(info, LV_RESULT_INVALID) << name;
        ASSERT_EQ(open, LV_RESULT_INVALID) << name;
        EXPECT_STREQ(dsc.error_msg, refusal) << name;
        EXPECT_NE(log_text.find(std::string("[Warn]")), std::string::npos) << name << ": " << log_text;
        EXPECT_NE(log_text.find(refusal), std::string::npos) << name << ": " << log_text;
        lv_color32_t row[1];
        EXPECT_EQ(lv_image_decoder_read_row(&dsc, 0, row), LV_RESULT_INVALID) << name;
    } else {
        EXPECT_EQ(info, LV_RESULT_OK) << name << ": " << log_text;
        ASSERT_EQ(open, LV_RESULT_OK) << name << ": " << dsc.error_msg;
        EXPECT_EQ(header.w, dsc.header.w) << name;
        EXPECT_EQ(header.stride, dsc.header.stride) << name;
        std::vector<lv_color32_t> row(dsc.header.w);
        EXPECT_EQ(lv_image_decoder_read_row(&dsc, (int32_t)dsc.header.h - 1, row.data()), LV_RESULT_OK)
            << name;
    }
    lv_image_decoder_close(&dsc);
    EXPECT_EQ(xPortGetFreeHeapSize(), free_before) << name;
}

} // namespace

TEST(LvImageHeaders, EachRuleRefusesTheFileThatBreaksItAndTakesTheOneThatKeepsIt) {
    run([] {
        ImageTestDrive drive;
        drive.register_as_default();
        lv_log_register_print_cb(capture_log);
        for(const FileCase& c : file_cases()) {
            const std::string path = std::string("/ext/") + c.name + ".image";
            drive.files[path] = file_of(c.header, c.content);
            expect_verdict(path.c_str(), c.refusal, c.name);
        }
        lv_log_register_print_cb(nullptr);
    });
}

TEST(LvImageHeaders, TheLegacyLayoutIsAWarningAndItsFirstByteTheColourFormat) {
    run([] {
        ImageTestDrive drive;
        drive.register_as_default();
        lv_log_register_print_cb(capture_log);
        std::vector<uint8_t> bytes = file_of(legacy(LV_COLOR_FORMAT_L8, 2, 1, 2), 2);
        bytes[1] = 0x5A; // not used by the legacy layout
        bytes[12] = 0x40;
        drive.files["/ext/old.image"] = bytes;
        log_text.clear();
        lv_image_decoder_dsc_t dsc;
        ASSERT_EQ(lv_image_decoder_open(&dsc, "/ext/old.image"), LV_RESULT_OK) << dsc.error_msg;
        EXPECT_NE(log_text.find("[Warn]"), std::string::npos) << log_text;
        EXPECT_NE(log_text.find("legacy image layout"), std::string::npos) << log_text;
        EXPECT_EQ(dsc.header.magic, (uint32_t)LV_IMAGE_HEADER_MAGIC);
        EXPECT_EQ(dsc.header.cf, (uint32_t)LV_COLOR_FORMAT_L8);
        lv_color32_t row[2];
        ASSERT_EQ(lv_image_decoder_read_row(&dsc, 0, row), LV_RESULT_OK);
        EXPECT_EQ(row[0].red, 0x40);
        EXPECT_EQ(row[0].alpha, 0xFF);
        lv_image_decoder_close(&dsc);
        // A version 9 header is no warning.
        drive.files["/ext/new.image"] = file_of(hdr(kMagic, LV_COLOR_FORMAT_L8, 0, 2, 1, 2), 2);
        log_text.clear();
        ASSERT_EQ(lv_image_decoder_open(&dsc, "/ext/new.image"), LV_RESULT_OK);
        EXPECT_EQ(log_text, "");
        lv_image_decoder_close(&dsc);
        lv_log_register_print_cb(nullptr);
    });
}

TEST(LvImageHeaders, CompressedImagesFailWithTheLibrarysTextForTheirMethod) {
    run([] {
        ImageTestDrive drive;
        drive.register_as_default();
        lv_log_register_print_cb(capture_log);
        struct Method {
            uint8_t word0;
            const char* text;
        };
        // The method is the low 4 bits of the first word after the header.
        const Method methods[] = {{LV_IMAGE_COMPRESS_RLE, "RLE decompress is not enabled"},
                                  {LV_IMAGE_COMPRESS_LZ4, "LZ4 decompress is not enabled"},
                                  {0xF2, "LZ4 decompress is not enabled"},
                                  {LV_IMAGE_COMPRESS_NONE, "compressed image without a compression method"},
                                  {0x07, "unknown compression method"}};
        for(const Method& m : methods) {
            std::vector<uint8_t> bytes = file_of(hdr(kMagic, ARGB, kCompressed, 1, 1, 4), 12 + 4);
            bytes[12] = m.word0;
            drive.files["/ext/packed.image"] = bytes;
            expect_verdict("/ext/packed.image", m.text, m.text);
        }
        // A descriptor carries its compression header at `data`.
        lv_image_compressed_t packed = {};
        packed.method = LV_IMAGE_COMPRESS_RLE;
        lv_image_dsc_t image = {};
        image.header.magic = LV_IMAGE_HEADER_MAGIC;
        image.header.cf = ARGB;
        image.header.flags = kCompressed;
        image.header.w = 1;
        image.header.h = 1;
        image.data = reinterpret_cast<const uint8_t*>(&packed);
        image.data_size = sizeof(packed);
        expect_verdict(&image, "RLE decompress is not enabled", "descriptor");
        image.data_size = 3;
        expect_verdict(&image, "image descriptor shorter than its compression header", "short descriptor");
        lv_log_register_print_cb(nullptr);
    });
}

TEST(LvImageHeaders, DescriptorsPassTheSameRulesAndMustHoldTheirRows) {
    run([] {
        lv_log_register_print_cb(capture_log);
        static const uint8_t pixels[4100] = {};
        struct DescriptorCase {
            const char* name;
            uint8_t cf;
            uint16_t w, h, stride;
            const uint8_t* data;
            uint32_t data_size;
            const char* refusal;
        };
        const DescriptorCase cases[] = {
            {"rows held", RGB888, 2, 2, 6, pixels, 12, nullptr},
            {"one byte short", RGB888, 2, 2, 6, pixels, 11, "image descriptor shorter than its header says"},
            {"I4 palette counted", I4, 2, 1, 1, pixels, 64, "image descriptor shorter than its header says"},
            {"no data", RGB888, 2, 2, 6, nullptr, 12, "image descriptor without data"},
            {"no format", 0x03, 2, 2, 6, pixels, 12, "unknown colour format"},
            {"stride short", RGB888, 2, 2, 5, pixels, 12, "stride shorter than a row"},
            {"width 2049", A8, 2049, 1, 2049, pixels, 4100, "size out of bounds"},
            {"width 2048", A8, 2048, 2, 2048, pixels, 4096, nullptr},
        };
        for(const DescriptorCase& c : cases) {
            lv_image_dsc_t image = {};
            image.header.magic = LV_IMAGE_HEADER_MAGIC;
            image.header.cf = c.cf;
            image.header.w = c.w;
            image.header.h = c.h;
            image.header.stride = c.stride;
            image.data = c.data;
            image.data_size = c.data_size;
            expect_verdict(&image, c.refusal, c.name);
        }
        lv_log_register_print_cb(nullptr);
    });
}

TEST(LvImageHeaders, OnlyNamesEndingInDotImageAreTaken) {
    run([] {
        ImageTestDrive drive;
        drive.register_as_default();
        lv_log_register_print_cb(capture_log);
        const std::vector<uint8_t> bytes = file_of(hdr(kMagic, A8, 0, 1, 1, 1), 1);
        struct Name {
            const char* path;
            const char* refusal;
        };
        const Name names[] = {
            {"/ext/apps_assets/shared/images/checkmark_back_11x11.image", nullptr},
            {"C:/ext/a.b.image", nullptr},
            {"/ext/a.bin", "not an .image file"},
            {"/ext/a.IMAGE", "not an .image file"},
            {"/ext/a.image.bak", "not an .image file"},
            {"/ext.image/a", "not an .image file"},
            {"/ext/image", "not an .image file"},
        };
        for(const Name& n : names) {
            const char* stored = n.path[1] == ':' ? n.path + 2 : n.path;
            drive.files[stored] = bytes;
            expect_verdict(n.path, n.refusal, n.path);
        }
        expect_verdict("/ext/missing.image", "cannot open the file", "missing");
        lv_log_register_print_cb(nullptr);
    });
}

TEST(LvImageHeaders, ShortAndFailingReadsAreRefused) {
    run([] {
        ImageTestDrive drive;
        drive.register_as_default();
        lv_log_register_print_cb(capture_log);
        drive.files["/ext/a.image"] = file_of(hdr(kMagic, RGB888, 0, 4, 4, 12), 48);
        expect_verdict("/ext/a.image", nullptr, "whole reads");
        drive.max_read = 11;
        expect_verdict("/ext/a.image", "file shorter than an image header", "reads of 11 bytes");
        drive.max_read = 40;
        lv_image_header_t header;
        EXPECT_EQ(lv_image_decoder_get_info("/ext/a.image", &header), LV_RESULT_OK);
        lv_image_decoder_dsc_t dsc;
        EXPECT_EQ(lv_image_decoder_open(&dsc, "/ext/a.image"), LV_RESULT_INVALID) << "reads of 40 bytes";
        EXPECT_STREQ(dsc.error_msg, "short read of the image data");
        drive.max_read = UINT32_MAX;
        drive.read_fails = true;
        expect_verdict("/ext/a.image", "file shorter than an image header", "failing reads");
        drive.read_fails = false;
        // A size that promises a byte more than the file delivers: the header is fine, the pixels are not.
        drive.files["/ext/a.image"].pop_back();
        drive.size_extra = 1;
        EXPECT_EQ(lv_image_decoder_get_info("/ext/a.image", &header), LV_RESULT_OK);
        const size_t free_before = xPortGetFreeHeapSize();
        EXPECT_EQ(lv_image_decoder_open(&dsc, "/ext/a.image"), LV_RESULT_INVALID);
        EXPECT_STREQ(dsc.error_msg, "short read of the image data");
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
        lv_log_register_print_cb(nullptr);
    });
}

TEST(LvImageHeaders, TheFirstByteTellsADescriptorFromAPath) {
    lv_image_dsc_t image = {};
    image.header.magic = LV_IMAGE_HEADER_MAGIC;
    EXPECT_EQ(*reinterpret_cast<const uint8_t*>(&image), LV_IMAGE_HEADER_MAGIC);
    EXPECT_EQ(lv_image_src_get_type(&image), LV_IMAGE_SRC_VARIABLE);
    EXPECT_EQ(lv_image_src_get_type("/ext/a.image"), LV_IMAGE_SRC_FILE);
    EXPECT_EQ(lv_image_src_get_type("C:a.image"), LV_IMAGE_SRC_FILE);
    EXPECT_EQ(lv_image_src_get_type("\xEF\x80\x8C"), LV_IMAGE_SRC_SYMBOL);
    EXPECT_EQ(lv_image_src_get_type(""), LV_IMAGE_SRC_UNKNOWN);
    EXPECT_EQ(lv_image_src_get_type(nullptr), LV_IMAGE_SRC_UNKNOWN);
}
