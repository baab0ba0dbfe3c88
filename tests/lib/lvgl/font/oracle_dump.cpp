#include "oracle_dump.h"

#include "png_image.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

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

} // namespace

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

std::string oracle_missing(const std::string& face) {
    if(!shell("command -v node >/dev/null 2>&1") || !shell("test -x '" + converter() + "'")) {
        return "node or the lv_font_conv package is missing (scripts/setup installs them)";
    }
    if(!shell("test -f '" + face + "'")) {
        return face + " is missing (scripts/setup installs the font packages)";
    }
    return "";
}

bool read_dump(const std::string& folder, Dump* dump, std::string* why) {
    if(!parse_dump(folder, dump)) {
        *why = "no glyphs in " + folder + "/font_info.json";
        return false;
    }
    for(const DumpGlyph& g : dump->glyphs) {
        if(!dump_coverage(folder, *dump, g, &dump->coverage[g.code], why)) {
            char code[16];
            snprintf(code, sizeof code, "U+%X: ", g.code);
            *why = code + *why;
            return false;
        }
    }
    return true;
}

int check_font_against_dump(const lv_font_t* font, const Dump& dump, int bpp, bool advance_in_sixteenths) {
    int kerned = 0;
    for(const DumpGlyph& g : dump.glyphs) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << g.code);
        lv_font_glyph_dsc_t dsc;
        if(!lv_font_get_glyph_dsc(font, &dsc, g.code, 0)) {
            ADD_FAILURE() << "the font lacks the letter";
            continue;
        }
        EXPECT_EQ(dsc.box_w, g.w);
        EXPECT_EQ(dsc.box_h, g.h);
        EXPECT_EQ(dsc.ofs_x, g.x);
        EXPECT_EQ(dsc.ofs_y, g.y);
        EXPECT_EQ(dsc.format, bpp);
        const long advance16 = advance_in_sixteenths ? lround(g.advance * 16) : lround(g.advance) * 16;
        EXPECT_EQ(dsc.adv_w, (advance16 + 8) >> 4);
        if(g.w > 0 && g.h > 0) {
            std::vector<uint8_t> bitmap((size_t)g.w * g.h, 0xEE);
            EXPECT_EQ(lv_font_get_glyph_bitmap(&dsc, bitmap.data()), bitmap.data());
            EXPECT_EQ(bitmap, dump.coverage.at(g.code));
        }
        // Kerning with every letter of the font: the dump's pair value, none where it has none.
        for(const DumpGlyph& next : dump.glyphs) {
            const auto pair = g.kerning.find(next.code);
            const long kern16 = pair == g.kerning.end() ? 0 : lround(pair->second * 16);
            kerned += pair != g.kerning.end();
            const long expect = std::max(0L, (advance16 + kern16 + 8) >> 4);
            const long width = lv_font_get_glyph_width(font, g.code, next.code);
            if(width != expect) {
                ADD_FAILURE() << "width " << width << " before U+" << std::hex << next.code << ", not "
                              << expect;
                break; // one report a letter
            }
        }
    }
    return kerned;
}
