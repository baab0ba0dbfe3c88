// Fonts the font converter writes as C source (--format lvgl), compiled into this test by the build, must
// give every glyph's box, advance, kerning and bitmap that the same converter's dump of the same font says.
// The build writes the sources when the converter and the fonts are installed (scripts/setup).

#include "lvgl.h"
#include "oracle_dump.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <string>

#ifdef ORACLE_C_FONTS
extern const lv_font_t oracle_c_font_rle_pairs;
extern const lv_font_t oracle_c_font_plain_classes;
extern const lv_font_t oracle_c_font_1bpp;
#endif

namespace {

struct Case {
    const char* name;
    const lv_font_t* font;
    const char* face;
    int size;
    int bpp;
    bool kerned;
};

#ifdef ORACLE_C_FONTS
// The same faces, sizes and options as the build's commands in CMakeLists.txt.
const Case cases[] = {
    {"rle_pairs", &oracle_c_font_rle_pairs, ORACLE_LIBERATION, 12, 4, true},
    {"plain_classes", &oracle_c_font_plain_classes, ORACLE_LIBERATION, 12, 2, true},
    {"1bpp", &oracle_c_font_1bpp, ORACLE_DEJAVU, 14, 1, false},
};
#endif

TEST(CFontOracle, EveryGlyphOfTheCompiledFontsMatchesTheConvertersDump) {
#ifndef ORACLE_C_FONTS
    FAIL() << "the build found no lv_font_conv or no font packages (scripts/setup installs them), so it "
              "compiled no converter fonts into this test";
#else
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string missing = oracle_missing(c.face);
        if(!missing.empty()) {
            FAIL() << missing;
        }
        const std::string folder = make_temp_folder("c-font-oracle");
        ASSERT_TRUE(shell("'" + converter() + "' --font '" + c.face + "' -r '" ORACLE_LETTERS "' --size " +
                          std::to_string(c.size) + " --bpp " + std::to_string(c.bpp) + " --format dump -o '" +
                          folder + "/dump' >/dev/null"));
        Dump dump;
        std::string why;
        const bool read = read_dump(folder + "/dump", &dump, &why);
        remove_folder(folder);
        ASSERT_TRUE(read) << why;
        EXPECT_EQ(lv_font_get_line_height(c.font), dump.ascent - dump.descent);
        EXPECT_EQ(c.font->base_line, -dump.descent);
        // Compiled-in fonts keep advances in sixteenths.
        const int kerned = check_font_against_dump(c.font, dump, c.bpp, true);
        EXPECT_EQ(kerned > 0, c.kerned);
    }
#endif
}

} // namespace
