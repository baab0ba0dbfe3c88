// Text layout over the handmade test font: UTF-8 decoding (well-formed letters of every length and the
// malformed sequences), line breaking (line breaks, wrapping at spaces, words wider than the width) and the
// size of a text (widths with letter space, kerning and missing letters; heights with line space).

#include "label_test_font.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::vector<uint32_t> letters;
};

std::vector<uint32_t> decode(const std::string& s) {
    std::vector<uint32_t> out;
    uint32_t i = 0;
    while(uint32_t c = lv_text_encoded_next(s.c_str(), &i)) {
        out.push_back(c);
    }
    EXPECT_EQ(i, s.size()) << "every byte read";
    return out;
}

constexpr uint32_t R = LV_TEXT_REPLACEMENT_LETTER;

} // namespace

TEST(LvText, Utf8LettersDecodeAndMalformedBytesReadAsReplacementOneByteAtATime) {
    const Utf8Case cases[] = {
        {"ascii", "ab", {'a', 'b'}},
        {"two bytes (Cyrillic Zhe)", "\xD0\x96", {0x416}},
        {"three bytes (ellipsis)", "\xE2\x80\xA6", {0x2026}},
        {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
        {"stray continuation byte",
         "a\x80"
         "b",
         {'a', R, 'b'}},
        {"lead byte cut short by a letter",
         "\xD0"
         "a",
         {R, 'a'}},
        {"three-byte lead cut short at the end", "\xE2\x80", {R, R}},
        {"overlong slash", "\xC0\xAF", {R, R}},
        {"surrogate", "\xED\xA0\x80", {R, R, R}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"invalid lead byte",
         "\xFF"
         "a",
         {R, 'a'}},
    };
    for(const Utf8Case& c : cases) {
        EXPECT_EQ(decode(c.bytes), c.letters) << c.name;
    }
    EXPECT_EQ(lv_text_get_encoded_length("a\xD0\x96\xE2\x80\xA6", 6), 3u);
}

namespace {

struct LineCase {
    const char* name;
    const char* text;
    int32_t max_width;
    lv_text_flag_t flag;
    int32_t letter_space;
    std::vector<std::string> lines; // each line's bytes, its break included
    std::vector<int32_t> widths;
};

} // namespace

// Letters are 4 wide, a space 2, 'k' before 'a' 3.
TEST(LvText, LinesEndAtLineBreaksAndAtTheWidthAtSpacesOrInsideAWordTooLong) {
    label_test::TestFont tf(1);
    const LineCase cases[] = {
        {"no width limit", "ab cd", 0, LV_TEXT_FLAG_EXPAND, 0, {"ab cd"}, {18}},
        {"line breaks of three kinds",
         "ab\ncd\r\nef\rg",
         0,
         LV_TEXT_FLAG_EXPAND,
         0,
         {"ab\n", "cd\r\n", "ef\r", "g"},
         {8, 8, 8, 4}},
        {"fits exactly", "ab cd", 18, LV_TEXT_FLAG_NONE, 0, {"ab cd"}, {18}},
        {"wraps at the space, which does not count",
         "ab cd",
         17,
         LV_TEXT_FLAG_NONE,
         0,
         {"ab ", "cd"},
         {8, 8}},
        {"a run of spaces goes with the line", "ab   cd", 12, LV_TEXT_FLAG_NONE, 0, {"ab   ", "cd"}, {8, 8}},
        {"spaces past the width end the line", "ab   cd", 9, LV_TEXT_FLAG_NONE, 0, {"ab   ", "cd"}, {8, 8}},
        {"wraps at the last space that fits",
         "ab cd ef",
         20,
         LV_TEXT_FLAG_NONE,
         0,
         {"ab cd ", "ef"},
         {18, 8}},
        {"a word wider than the width is cut",
         "abcdef",
         10,
         LV_TEXT_FLAG_NONE,
         0,
         {"ab", "cd", "ef"},
         {8, 8, 8}},
        {"a long word after a short one starts a line",
         "a bcdefg",
         13,
         LV_TEXT_FLAG_NONE,
         0,
         {"a ", "bcd", "efg"},
         {4, 12, 12}},
        {"a width below one letter keeps one letter a line",
         "ab",
         1,
         LV_TEXT_FLAG_NONE,
         0,
         {"a", "b"},
         {4, 4}},
        {"letter space between letters, not after the last", "abc", 0, LV_TEXT_FLAG_EXPAND, 2, {"abc"}, {16}},
        {"letter space counts in the fit", "abc", 15, LV_TEXT_FLAG_NONE, 2, {"ab", "c"}, {10, 4}},
        {"kerning with the next letter", "ka", 0, LV_TEXT_FLAG_EXPAND, 0, {"ka"}, {7}},
        {"two- and three-byte letters",
         "\xD0\x96\xE2\x80\xA6",
         0,
         LV_TEXT_FLAG_EXPAND,
         0,
         {"\xD0\x96\xE2\x80\xA6"},
         {12}},
        // U+FFFD is not in the font: no room, and no letter space around it either.
        {"a missing letter takes no room",
         "a\xEF\xBF\xBD"
         "b",
         0,
         LV_TEXT_FLAG_EXPAND,
         1,
         {"a\xEF\xBF\xBD"
          "b"},
         {9}},
    };
    for(const LineCase& c : cases) {
        std::vector<std::string> lines;
        std::vector<int32_t> widths;
        const uint32_t len = (uint32_t)strlen(c.text);
        uint32_t pos = 0;
        while(pos < len) {
            int32_t w = -1;
            const uint32_t n = lv_text_get_next_line(c.text + pos, len - pos, tf.font(), c.letter_space,
                                                     c.max_width, &w, c.flag);
            ASSERT_GT(n, 0u) << c.name;
            lines.emplace_back(c.text + pos, n);
            widths.push_back(w);
            pos += n;
        }
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(widths, c.widths) << c.name;
    }
}

TEST(LvText, SizeIsTheWidestLineAndLinesTimesHeightPlusTheSpacesBetween) {
    label_test::TestFont tf(1);
    struct SizeCase {
        const char* name;
        const char* text;
        int32_t max_width;
        lv_text_flag_t flag;
        int32_t line_space;
        lv_point_t size;
    };
    const SizeCase cases[] = {
        {"one line", "abc", 0, LV_TEXT_FLAG_EXPAND, 0, {12, 6}},
        {"three lines with line space 2", "a\nabc\nab", 0, LV_TEXT_FLAG_EXPAND, 2, {12, 3 * 6 + 2 * 2}},
        {"negative line space", "a\nb", 0, LV_TEXT_FLAG_EXPAND, -2, {4, 10}},
        {"empty text is one empty line", "", 0, LV_TEXT_FLAG_EXPAND, 3, {0, 6}},
        {"a line break at the end adds an empty line", "ab\n", 0, LV_TEXT_FLAG_EXPAND, 1, {8, 13}},
        {"wrapped", "ab cd ef", 20, LV_TEXT_FLAG_NONE, 1, {18, 13}},
    };
    for(const SizeCase& c : cases) {
        lv_point_t size = {-1, -1};
        lv_text_get_size(&size, c.text, tf.font(), 0, c.line_space, c.max_width, c.flag);
        EXPECT_EQ(size.x, c.size.x) << c.name;
        EXPECT_EQ(size.y, c.size.y) << c.name;
    }
    lv_point_t size = {-1, -1};
    lv_text_get_size(&size, "abc", nullptr, 0, 0, 0, LV_TEXT_FLAG_EXPAND);
    EXPECT_EQ(size.x, 0);
    EXPECT_EQ(size.y, 0);
    EXPECT_EQ(lv_text_get_width("ab\ncd", 5, tf.font(), 1), 4 * 4 + 3);
}
