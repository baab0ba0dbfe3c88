// Fonts written by the font converter (lv_font_conv from npm, over the Debian fonts) must load with every
// glyph's box, advance, kerning and bitmap equal to what the same converter's dump of the same font says.

#include "host_drive.h"
#include "lvgl.h"
#include "png_image.h"
#include "temp_folder.h"
#include "test_run.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const liberation = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
// ASCII, two letters of the Latin-1 block and the euro sign: a full range and a sparse one.
const char* const letters = "0x20-0x7E,0xC4,0xE4,0x20AC";

struct Case {
    const char* name;
    const char* face;
    int size;
    int bpp;
    const char* options; // compression and kerning options of the binary file
    int compression;     // what its head must say
    int kern_format;     // -1: no kern record expected
};

// Runs a shell command, true when it exits with 0.
bool shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string converter() {
    const char* source = getenv("UPDATER_SOURCE_DIR");
    return std::string(source ? source : ".") + "/node_modules/.bin/lv_font_conv";
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

struct DumpGlyph {
    uint32_t code;
    double advance;
    int x, y, w, h;
    std::map<uint32_t, double> kerning;
};

struct Dump {
    int ascent, descent, typo_ascent;
    std::vector<DumpGlyph> glyphs;
};

bool parse_dump(const std::string& folder, Dump* dump) {
    const std::vector<uint8_t> text = read_file(folder + "/font_info.json");
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(text.data()), text.size());
    if(!root) {
        return false;
    }
    dump->ascent = cJSON_GetObjectItem(root, "ascent")->valueint;
    dump->descent = cJSON_GetObjectItem(root, "descent")->valueint;
    dump->typo_ascent = cJSON_GetObjectItem(root, "typoAscent")->valueint;
    const cJSON* glyph = nullptr;
    cJSON_ArrayForEach(glyph, cJSON_GetObjectItem(root, "glyphs")) {
        DumpGlyph g;
        g.code = (uint32_t)cJSON_GetObjectItem(glyph, "code")->valuedouble;
        g.advance = cJSON_GetObjectItem(glyph, "advanceWidth")->valuedouble;
        const cJSON* box = cJSON_GetObjectItem(glyph, "bbox");
        g.x = cJSON_GetObjectItem(box, "x")->valueint;
        g.y = cJSON_GetObjectItem(box, "y")->valueint;
        g.w = cJSON_GetObjectItem(box, "width")->valueint;
        g.h = cJSON_GetObjectItem(box, "height")->valueint;
        const cJSON* pair = nullptr;
        cJSON_ArrayForEach(pair, cJSON_GetObjectItem(glyph, "kerning")) {
            g.kerning[(uint32_t)strtoul(pair->string, nullptr, 10)] = pair->valuedouble;
        }
        dump->glyphs.push_back(g);
    }
    cJSON_Delete(root);
    return !dump->glyphs.empty();
}

// The glyph's coverage as the dump's picture shows it (black ink on white). The dump draws each glyph on a
// canvas whose base line lies typoAscent + 1 rows below its top, the canvas reaching higher for a glyph
// that does; the picture is as wide as the glyph's box. False when the picture has ink outside the box.
bool dump_coverage(const std::string& folder, const Dump& dump, const DumpGlyph& g, std::vector<uint8_t>* out,
                   std::string* why) {
    char name[16];
    snprintf(name, sizeof name, "/%x.png", g.code);
    PngImage image;
    if(!png_image_read_rgba(folder + name, &image, why)) {
        return false;
    }
    // An empty glyph's picture is one blank column.
    if((int)image.width != std::max(g.w, 1)) {
        *why = "picture width " + std::to_string(image.width);
        return false;
    }
    const int top_edge = std::max(dump.typo_ascent + 1, g.y + g.h);
    const int first_row = top_edge - (g.y + g.h);
    out->assign((size_t)g.w * g.h, 0);
    for(uint32_t row = 0; row < image.height; row++) {
        for(uint32_t col = 0; col < image.width; col++) {
            const uint8_t ink = (uint8_t)(255 - image.data[(row * image.width + col) * 4]);
            const int r = (int)row - first_row;
            if(r >= 0 && r < g.h && (int)col < g.w) {
                (*out)[(size_t)r * g.w + col] = ink;
            } else if(ink != 0) {
                *why = "ink outside the box at row " + std::to_string(row);
                return false;
            }
        }
    }
    return true;
}

class BinfontOracle : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        if(!shell("command -v node >/dev/null 2>&1") || !shell("test -x '" + converter() + "'")) {
            GTEST_SKIP() << "node or the lv_font_conv package is missing (scripts/setup installs them)";
        }
        if(!shell(std::string("test -f '") + GetParam().face + "'")) {
            GTEST_SKIP() << GetParam().face << " is missing (scripts/setup installs the font packages)";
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
    const std::string common = "'" + converter() + "' --font '" + c.face + "' -r '" + letters + "' --size " +
                               std::to_string(c.size) + " --bpp " + std::to_string(c.bpp);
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
    ASSERT_TRUE(parse_dump(dump_folder, &dump));
    std::map<uint32_t, std::vector<uint8_t>> pictures;
    for(const DumpGlyph& g : dump.glyphs) {
        std::string why;
        ASSERT_TRUE(dump_coverage(dump_folder, dump, g, &pictures[g.code], &why))
            << std::hex << g.code << ": " << why;
    }
    // The file keeps advances in whole pixels or in sixteenths (its head says which), kerning in sixteenths.
    const bool advance_in_sixteenths = file[8 + 28] == 1;
    FirmwareRun r = firmware_run_service([&] {
        lv_fs_init();
        host_drive_register();
        lv_font_t* font = lv_binfont_create(font_path.c_str());
        ASSERT_NE(font, nullptr);
        int kerned = 0;
        EXPECT_EQ(lv_font_get_line_height(font), dump.ascent - dump.descent);
        EXPECT_EQ(font->base_line, -dump.descent);
        for(const DumpGlyph& g : dump.glyphs) {
            SCOPED_TRACE(testing::Message() << "U+" << std::hex << g.code);
            lv_font_glyph_dsc_t dsc;
            ASSERT_TRUE(lv_font_get_glyph_dsc(font, &dsc, g.code, 0));
            EXPECT_EQ(dsc.box_w, g.w);
            EXPECT_EQ(dsc.box_h, g.h);
            EXPECT_EQ(dsc.ofs_x, g.x);
            EXPECT_EQ(dsc.ofs_y, g.y);
            EXPECT_EQ(dsc.format, c.bpp);
            const long advance16 = advance_in_sixteenths ? lround(g.advance * 16) : lround(g.advance) * 16;
            EXPECT_EQ(dsc.adv_w, (advance16 + 8) >> 4);
            if(g.w > 0 && g.h > 0) {
                std::vector<uint8_t> bitmap((size_t)g.w * g.h, 0xEE);
                ASSERT_EQ(lv_font_get_glyph_bitmap(&dsc, bitmap.data()), bitmap.data());
                EXPECT_EQ(bitmap, pictures[g.code]);
            }
            // Kerning with every letter of the font: the dump's pair value, none where it has none.
            for(const DumpGlyph& next : dump.glyphs) {
                const auto pair = g.kerning.find(next.code);
                const long kern16 = pair == g.kerning.end() ? 0 : lround(pair->second * 16);
                kerned += pair != g.kerning.end();
                const long expect = std::max(0L, (advance16 + kern16 + 8) >> 4);
                ASSERT_EQ(lv_font_get_glyph_width(font, g.code, next.code), expect)
                    << "before U+" << std::hex << next.code;
            }
        }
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
