// The built-in fonts: exactly their 237 letters, their line heights and base lines, every glyph inside the
// line, the widths the update screens' layouts are sized to, and every glyph against the converter's own
// dump of the face it was drawn from.

#include "lvgl_addons/fonts/builtin_fonts.h"
#include "oracle_dump.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

struct Font {
    const char* name;
    const lv_font_t* font;
    int32_t line_height;
    int32_t base_line;
    int pixel_size; // what the generator gives the converter
};

const Font fonts[] = {
    {"regular_5", &lv_font_vesk_regular_5, 9, 2, 7},
    {"regular_7", &lv_font_vesk_regular_7, 11, 2, 9},
    {"regular_9", &lv_font_vesk_regular_9, 13, 2, 11},
};

// The letters every built-in font has, map by map.
std::set<uint32_t> expected_letters() {
    std::set<uint32_t> letters;
    auto range = [&](uint32_t first, uint32_t last) {
        for(uint32_t c = first; c <= last; c++) {
            letters.insert(c);
        }
    };
    range(0x20, 0x5F);
    range(0x61, 0x7E);
    for(uint32_t c : {0xA0, 0xA1, 0xA3, 0xA5, 0xA6, 0xA7, 0xA9, 0xAB, 0xAE, 0xB0, 0xB1,
                      0xB2, 0xB3, 0xB6, 0xB7, 0xB9, 0xBB, 0xBF, 0xD7, 0xF7, 0x401}) {
        letters.insert(c);
    }
    range(0x410, 0x44F);
    for(uint32_t c : {0x451,  0x200A, 0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D, 0x201E, 0x2020,
                      0x2021, 0x2022, 0x2026, 0x2039, 0x203A, 0x205F, 0x2070, 0x20AC, 0x20BD, 0x2122, 0x2211,
                      0x2212, 0x221A, 0x221E, 0x2248, 0x2260, 0x2264, 0x2265, 0x25B6, 0x25C0, 0xFF0F}) {
        letters.insert(c);
    }
    range(0x2074, 0x2079);
    range(0x2080, 0x2089);
    range(0x2190, 0x2199);
    return letters;
}

int32_t text_width(const lv_font_t* font, const char* text) {
    int32_t width = 0;
    for(const char* c = text; *c; c++) {
        width += lv_font_get_glyph_width(font, (uint8_t)*c, (uint8_t)c[1]);
    }
    return width;
}

TEST(BuiltinFonts, HaveExactlyTheirLettersInFiveMapsWithTheirLineHeightAndBaseLine) {
    const std::set<uint32_t> expected = expected_letters();
    ASSERT_EQ(expected.size(), 237u);
    for(const Font& f : fonts) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(lv_font_get_line_height(f.font), f.line_height);
        EXPECT_EQ(f.font->base_line, f.base_line);
        EXPECT_EQ(f.font->fallback, nullptr);
        const auto* dsc = static_cast<const lv_font_fmt_txt_dsc_t*>(f.font->dsc);
        EXPECT_EQ(dsc->cmap_num, 5u);
        EXPECT_EQ(dsc->bpp, 1u);
        EXPECT_EQ(dsc->kern_dsc, nullptr);
        EXPECT_EQ(dsc->glyph_cnt, 238u); // glyph 0 is none
        std::set<uint32_t> found;
        for(uint32_t c = 0; c <= 0x10FFFF; c++) {
            lv_font_glyph_dsc_t g;
            if(lv_font_get_glyph_dsc(f.font, &g, c, 0)) {
                found.insert(c);
            }
        }
        EXPECT_EQ(found, expected);
    }
}

TEST(BuiltinFonts, EveryGlyphLiesInsideTheLineAndHasItsBitmap) {
    for(const Font& f : fonts) {
        SCOPED_TRACE(f.name);
        for(uint32_t c : expected_letters()) {
            SCOPED_TRACE(testing::Message() << "U+" << std::hex << c);
            lv_font_glyph_dsc_t g;
            ASSERT_TRUE(lv_font_get_glyph_dsc(f.font, &g, c, 0));
            EXPECT_GE(g.ofs_y, -f.base_line);
            EXPECT_LE(g.ofs_y + g.box_h, f.line_height - f.base_line);
            EXPECT_EQ(g.format, LV_FONT_GLYPH_FORMAT_A1);
            if(g.box_w > 0 && g.box_h > 0) {
                uint8_t buf[32 * 32];
                ASSERT_LE((size_t)g.box_w * g.box_h, sizeof(buf));
                EXPECT_EQ(lv_font_get_glyph_bitmap(&g, buf), buf);
            }
        }
    }
}

// The front display's row holds "Installing update" and the percentage in 72 px, the back display's
// headline fits its 148 px.
TEST(BuiltinFonts, TheUpdateScreensTextsHaveTheWidthsTheirLayoutsAreSizedTo) {
    struct Case {
        const lv_font_t* font;
        const char* text;
        int32_t width;
    };
    const Case cases[] = {
        {&lv_font_vesk_regular_5, "Installing update", 53},
        {&lv_font_vesk_regular_5, "100%", 18},
        {&lv_font_vesk_regular_5, "Update completed", 58},
        {&lv_font_vesk_regular_9, "Installing update", 82},
        {&lv_font_vesk_regular_9, "Update completed", 90},
        {&lv_font_vesk_regular_9, "100%", 27},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(text_width(c.font, c.text), c.width) << c.text;
    }
    EXPECT_LE(text_width(&lv_font_vesk_regular_5, "Installing update") +
                  text_width(&lv_font_vesk_regular_5, "100%") + 1,
              72);
    // A few single letters: the narrow i, a digit, a wide Cyrillic letter and the solidus standing in for
    // the fullwidth one.
    EXPECT_EQ(lv_font_get_glyph_width(&lv_font_vesk_regular_5, 'i', 0), 2);
    EXPECT_EQ(lv_font_get_glyph_width(&lv_font_vesk_regular_5, '0', 0), 4);
    EXPECT_EQ(lv_font_get_glyph_width(&lv_font_vesk_regular_7, 0x416, 0), 9);
    EXPECT_EQ(lv_font_get_glyph_width(&lv_font_vesk_regular_9, 0xFF0F, 0),
              lv_font_get_glyph_width(&lv_font_vesk_regular_9, '/', 0));
}

// The converter's dump of the same face and size judges every glyph: box, advance and bitmap. The fonts
// differ from it only where a glyph reached out of the line: such a glyph is moved until it lies inside.
TEST(BuiltinFontsOracle, EveryGlyphMatchesTheConvertersDumpOfTheFace) {
    const std::string face = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf";
    const std::string missing = oracle_missing(face);
    ASSERT_TRUE(missing.empty()) << missing;
    std::string ranges;
    for(uint32_t c : expected_letters()) {
        if(c != 0xFF0F) {
            ranges += (ranges.empty() ? "" : ",") + std::to_string(c);
        }
    }
    for(const Font& f : fonts) {
        SCOPED_TRACE(f.name);
        const std::string folder = make_temp_folder("builtin-font-oracle");
        const bool converted =
            shell("'" + converter() + "' --font '" + face + "' -r '" + ranges +
                  "' -r '0x2F=>0xFF0F' --size " + std::to_string(f.pixel_size) +
                  " --bpp 1 --no-kerning --format dump -o '" + folder + "/dump' >/dev/null");
        Dump dump;
        std::string why;
        const bool read = converted && read_dump(folder + "/dump", &dump, &why);
        remove_folder(folder);
        ASSERT_TRUE(converted);
        ASSERT_TRUE(read) << why;
        ASSERT_EQ(dump.glyphs.size(), 237u);
        for(DumpGlyph& g : dump.glyphs) {
            g.y = std::max(g.y, -f.base_line);
            g.y = std::min(g.y, f.line_height - f.base_line - g.h);
        }
        check_font_against_dump(f.font, dump, 1, true);
    }
}

} // namespace
