// Fonts written by the font converter (lv_font_conv from npm, over the Debian fonts) must load with every
// glyph's box, advance, kerning and bitmap equal to what the same converter's dump of the same font says.

#include "host_drive.h"
#include "lvgl.h"
#include "oracle_dump.h"
#include "temp_folder.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* const dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const liberation = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

struct Case {
    const char* name;
    const char* face;
    int size;
    int bpp;
    const char* options; // compression and kerning options of the binary file
    int compression;     // what its head must say
    int kern_format;     // -1: no kern record expected
};

// The kern record's format byte, -1 without one.
int kern_format_of(const std::vector<uint8_t>& file) {
    size_t at = 0;
    while(at + 12 <= file.size()) {
        const uint32_t size =
            file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | ((uint32_t)file[at + 3] << 24);
        if(std::string(file.begin() + at + 4, file.begin() + at + 8) == "kern") {
            return file[at + 8];
        }
        if(size < 8) {
            break;
        }
        at += size;
    }
    return -1;
}

class BinfontOracle : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        const std::string missing = oracle_missing(GetParam().face);
        // The test command installs the converter and the faces (scripts/setup): a missing one is a failure,
        // as for the other outside tools, not a skip that would hide a missing install step.
        if(!missing.empty()) {
            FAIL() << missing;
        }
        folder_ = make_temp_folder("binfont-oracle");
    }
    void TearDown() override {
        if(!folder_.empty()) {
            remove_folder(folder_);
        }
    }
    std::string folder_;
};

TEST_P(BinfontOracle, EveryGlyphMatchesTheConvertersDump) {
    const Case& c = GetParam();
    const std::string common = "'" + converter() + "' --font '" + c.face +
                               "' -r '" ORACLE_LETTERS "' --size " + std::to_string(c.size) + " --bpp " +
                               std::to_string(c.bpp);
    const std::string font_path = folder_ + "/font.font";
    const std::string dump_folder = folder_ + "/dump";
    ASSERT_TRUE(shell(common + " --format bin " + c.options + " -o '" + font_path + "' >/dev/null"));
    ASSERT_TRUE(shell(common + " --format dump -o '" + dump_folder + "' >/dev/null"));
    const std::vector<uint8_t> file = read_file(font_path);
    ASSERT_GT(file.size(), 60u);
    // The file is the kind the case means: its head's compression and its kern record's format.
    EXPECT_EQ(file[8 + 33], c.compression);
    EXPECT_EQ(kern_format_of(file), c.kern_format);
    Dump dump;
    std::string why;
    ASSERT_TRUE(read_dump(dump_folder, &dump, &why)) << why;
    // The file keeps advances in whole pixels or in sixteenths (its head says which), kerning in sixteenths.
    const bool advance_in_sixteenths = file[8 + 28] == 1;
    FirmwareRun r = firmware_run_service([&] {
        lv_fs_init();
        host_drive_register();
        lv_font_t* font = lv_binfont_create(font_path.c_str());
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(lv_font_get_line_height(font), dump.ascent - dump.descent);
        EXPECT_EQ(font->base_line, -dump.descent);
        const int kerned = check_font_against_dump(font, dump, c.bpp, advance_in_sixteenths);
        if(c.kern_format >= 0) {
            EXPECT_GT(kerned, 0) << "the dump has no kerning to compare";
        }
        lv_font_glyph_dsc_t dsc;
        EXPECT_FALSE(lv_font_get_glyph_dsc(font, &dsc, 0x4E00, 0));
        lv_binfont_destroy(font);
    });
    EXPECT_TRUE(r.child_ok) << r.failure << r.console;
}

const Case cases[] = {
    {"dejavu_1bpp", dejavu, 16, 1, "", 0, -1},
    {"dejavu_2bpp_rle", dejavu, 16, 2, "", 1, -1},
    {"dejavu_3bpp_plain", dejavu, 14, 3, "--no-compress", 0, -1},
    {"dejavu_4bpp_rle", dejavu, 20, 4, "", 1, -1},
    {"dejavu_4bpp_plain", dejavu, 12, 4, "--no-compress", 0, -1},
    // Large glyphs: runs long enough for the 6-bit count and for it to overflow.
    {"dejavu_2bpp_rle_large", dejavu, 64, 2, "", 1, -1},
    {"dejavu_3bpp_rle_no_prefilter", dejavu, 40, 3, "--no-prefilter", 2, -1},
    {"liberation_4bpp_kern_pairs", liberation, 16, 4, "", 1, 0},
    {"liberation_2bpp_kern_classes", liberation, 16, 2, "--no-compress --force-fast-kern-format", 0, 3},
    {"liberation_1bpp_kern_classes", liberation, 13, 1, "--force-fast-kern-format", 0, 3},
};

INSTANTIATE_TEST_SUITE_P(Fonts, BinfontOracle, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
