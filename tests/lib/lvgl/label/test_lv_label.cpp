// The label widget over the handmade test font: its box (sized by its content, wrapped at a width, line
// and letter space, paddings, the long modes), text setters, relayout after a text change, the DOTS
// text, drawing with inherited text styles and opacity.

#include "label_widget_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using label_test::box;
using label_test::Expected;
using label_test::first_difference;
using label_test::record;
using label_test::screen_with;
using label_test::TestFont;

namespace {

struct BoxCase {
    const char* name;
    const char* text;
    lv_label_long_mode_t mode;
    int32_t width, height, max_width, pad, line_space, letter_space;
    const char* box;
};

constexpr int32_t C = LV_SIZE_CONTENT;
constexpr lv_label_long_mode_t WRAP = LV_LABEL_LONG_MODE_WRAP;

} // namespace

// Letters are 4 wide, a space 2, lines 6 high.
TEST(LvLabel, TheBoxFollowsTheTextAndTheSizeRule) {
    run_with_clock(0, [] {
        TestFont tf(1);
        lv_obj_t* scr = screen_with(tf);
        const BoxCase cases[] = {
            {"sized by its content", "abc", WRAP, C, C, 0, 0, 0, 0, "0,0 12x6"},
            {"the widest line of several", "ab\nabcd", WRAP, C, C, 0, 0, 0, 0, "0,0 16x12"},
            {"line space between the lines", "a\nb\nc", WRAP, C, C, 0, 0, 2, 0, "0,0 4x22"},
            {"letter space", "abc", WRAP, C, C, 0, 0, 0, 1, "0,0 14x6"},
            {"an empty text keeps one line", "", WRAP, C, C, 0, 0, 0, 0, "0,0 0x6"},
            {"content width does not wrap", "ab cd ef gh ij kl mn op qr st uv", WRAP, C, C, 0, 0, 0, 0,
             "0,0 108x6"},
            {"a width wraps at spaces", "ab cd ef", WRAP, 17, C, 0, 0, 0, 0, "0,0 17x18"},
            {"the same text in a wider width", "ab cd ef", WRAP, 20, C, 0, 0, 0, 0, "0,0 20x12"},
            {"a word wider than the width is cut", "abcdef", WRAP, 10, C, 0, 0, 0, 0, "0,0 10x18"},
            {"a percentage of the parent", "ab", WRAP, LV_PCT(50), C, 0, 0, 0, 0, "0,0 80x6"},
            {"a maximum width wraps a content width", "abc", WRAP, C, C, 10, 0, 0, 0, "0,0 8x12"},
            {"paddings around the content", "ab", WRAP, C, C, 0, 2, 0, 0, "0,0 12x10"},
            {"paddings narrow the wrapping width", "ab cd", WRAP, 14, C, 0, 2, 0, 0, "0,0 14x16"},
            {"SCROLL does not wrap", "ab cd ef", LV_LABEL_LONG_MODE_SCROLL, 10, C, 0, 0, 0, 0, "0,0 10x6"},
            {"SCROLL_CIRCULAR does not wrap", "ab cd ef", LV_LABEL_LONG_MODE_SCROLL_CIRCULAR, 10, C, 0, 0, 0,
             0, "0,0 10x6"},
            {"CLIP wraps", "ab cd ef", LV_LABEL_LONG_MODE_CLIP, 10, C, 0, 0, 0, 0, "0,0 10x18"},
            {"DOTS keeps a fixed height", "ab cd ef", LV_LABEL_LONG_MODE_DOTS, 10, 6, 0, 0, 0, 0, "0,0 10x6"},
            {"two- and three-byte letters", "\xD0\x96\xE2\x80\xA6", WRAP, C, C, 0, 0, 0, 0, "0,0 12x6"},
        };
        for(const BoxCase& c : cases) {
            lv_obj_t* label = lv_label_create(scr);
            lv_label_set_long_mode(label, c.mode);
            lv_obj_set_size(label, c.width, c.height);
            if(c.max_width) {
                lv_obj_set_style_max_width(label, c.max_width, 0);
            }
            lv_obj_set_style_pad_all(label, c.pad, 0);
            lv_obj_set_style_text_line_space(label, c.line_space, 0);
            lv_obj_set_style_text_letter_space(label, c.letter_space, 0);
            lv_label_set_text(label, c.text);
            lv_obj_update_layout(label);
            EXPECT_EQ(box(label), c.box) << c.name;
            lv_obj_delete(label);
        }
    });
}

// A new text, font or spacing lays the label out again; what is placed against it afterwards follows.
TEST(LvLabel, ANewTextOrFontGivesANewLayout) {
    run_with_clock(0, [] {
        TestFont tf(1);
        lv_obj_t* scr = screen_with(tf);
        lv_obj_t* label = lv_label_create(scr);
        lv_obj_align(label, LV_ALIGN_CENTER, 0, 0);
        lv_obj_t* mark = lv_obj_create(scr);
        lv_obj_set_size(mark, 2, 2);
        lv_label_set_text(label, "a");
        lv_obj_align_to(mark, label, LV_ALIGN_OUT_RIGHT_MID, 0, 0);
        lv_obj_update_layout(mark);
        EXPECT_EQ(box(label), "78,37 4x6");
        EXPECT_EQ(box(mark), "82,39 2x2");
        lv_label_set_text(label, "abcd");
        lv_obj_align_to(mark, label, LV_ALIGN_OUT_RIGHT_MID, 0, 0);
        lv_obj_update_layout(mark);
        EXPECT_EQ(box(label), "72,37 16x6");
        EXPECT_EQ(box(mark), "88,39 2x2");
        lv_label_set_text_fmt(label, "%u%%", 100u); // "100%": the digits and '%' are not in the font
        lv_obj_update_layout(label);
        EXPECT_EQ(box(label), "80,37 0x6");
        lv_label_set_text(label, "ab\nab");
        lv_obj_set_style_text_line_space(scr, 4, 0); // inherited, needs a layout
        lv_obj_update_layout(label);
        EXPECT_EQ(box(label), "76,32 8x16");
        // A static text changed in place is measured again once the label is told (a null text); an
        // inherited letter space changes the size of the same text.
        static char buffer[8] = "ab";
        lv_obj_set_style_text_line_space(scr, 0, 0);
        lv_label_set_text_static(label, buffer);
        lv_obj_update_layout(label);
        EXPECT_EQ(box(label), "76,37 8x6");
        buffer[2] = 'c';
        buffer[3] = 'd';
        lv_label_set_text_static(label, nullptr);
        lv_obj_update_layout(label);
        EXPECT_EQ(box(label), "72,37 16x6");
        lv_obj_set_style_text_letter_space(scr, 1, 0); // 3 spaces between 4 letters
        lv_obj_update_layout(label);
        EXPECT_EQ(box(label), "70,37 19x6");
    });
}

TEST(LvLabel, TextSettersCopyKeepOrFormat) {
    run_with_clock(0, [] {
        TestFont tf(1);
        lv_obj_t* label = lv_label_create(screen_with(tf));
        EXPECT_STREQ(lv_label_get_text(label), "Text");
        EXPECT_EQ(lv_label_get_long_mode(label), LV_LABEL_LONG_MODE_WRAP);
        EXPECT_FALSE(lv_obj_has_flag(label, LV_OBJ_FLAG_CLICKABLE));
        char source[] = "abc";
        lv_label_set_text(label, source);
        source[0] = 'x';
        EXPECT_STREQ(lv_label_get_text(label), "abc");
        EXPECT_NE(lv_label_get_text(label), source);
        // A text out of the label's own buffer.
        lv_label_set_text(label, lv_label_get_text(label) + 1);
        EXPECT_STREQ(lv_label_get_text(label), "bc");
        lv_label_set_text(label, nullptr);
        EXPECT_STREQ(lv_label_get_text(label), "bc");
        static const char kept[] = "ab cd";
        lv_label_set_text_static(label, kept);
        EXPECT_EQ(lv_label_get_text(label), kept);
        lv_label_set_text_fmt(label, "%u%%", 42u);
        EXPECT_STREQ(lv_label_get_text(label), "42%");
        lv_label_set_text_static(label, kept);
        lv_label_set_text(label, "x"); // the static text is not freed: the sanitizer would see it
        EXPECT_STREQ(lv_label_get_text(label), "x");
        // Without a font: no size of its own, nothing drawn.
        lv_obj_set_style_text_font(label, nullptr, 0);
        lv_obj_update_layout(label);
        EXPECT_EQ(box(label), "0,0 0x0");
        DrawCanvas canvas(LV_COLOR_FORMAT_L8, 8, 8);
        canvas.fill(lv_color_black());
        lv_obj_redraw(&canvas.layer, label, &canvas.layer.buf_area);
        Expected untouched(LV_COLOR_FORMAT_L8, 8, 8, lv_color_black(), 1, lv_color_white(), 255);
        EXPECT_EQ(first_difference(canvas, untouched.canvas), "");
        lv_obj_delete(label);
    });
}

TEST(LvLabel, ATextChangeMarksTheOldAndNewBoxesDirty) {
    run_with_clock(0, [] {
        TestFont tf(1);
        lv_obj_t* scr = screen_with(tf);
        lv_obj_t* label = lv_label_create(scr);
        lv_obj_set_pos(label, 10, 20);
        lv_label_set_text(label, "abcd");
        lv_obj_update_layout(label);
        lv_display_t* disp = lv_obj_get_display(label);
        disp->inv_cnt = 0;
        lv_label_set_text(label, "a");
        lv_obj_update_layout(label);
        lv_area_t all = {1000, 1000, -1000, -1000};
        for(uint32_t i = 0; i < disp->inv_cnt; i++) {
            all.x1 = std::min(all.x1, disp->inv_areas[i].x1);
            all.y1 = std::min(all.y1, disp->inv_areas[i].y1);
            all.x2 = std::max(all.x2, disp->inv_areas[i].x2);
            all.y2 = std::max(all.y2, disp->inv_areas[i].y2);
        }
        EXPECT_EQ(all.x1, 10);
        EXPECT_EQ(all.y1, 20);
        EXPECT_EQ(all.x2, 25); // the old box, 16 wide
        EXPECT_EQ(all.y2, 25);
    });
}

namespace {

struct DotsCase {
    const char* name;
    const char* text;
    int32_t width, height, line_space;
    const char* drawn; // null: the text itself
};

} // namespace

// "..." is 6 wide.
TEST(LvLabel, DotsEndTheLastLineThatFits) {
    run_with_clock(0, [] {
        TestFont tf(1);
        lv_obj_t* scr = screen_with(tf);
        const DotsCase cases[] = {
            {"one line: as many letters as fit before the dots", "abcdef", 14, 6, 0, "ab..."},
            {"everything fits", "ab cd ef gh", 20, 12, 0, nullptr},
            {"the lines before stay as they were", "ab cd ef gh ij", 20, 12, 0, "ab cd\nef g..."},
            {"spaces before the dots are dropped", "ab cd ef", 18, 6, 0, "ab..."},
            {"line space: 13 holds one line of 6 + 2 + 6 = 14", "ab\ncd", 20, 13, 2, "ab..."},
            {"a height below one line still keeps one", "ab\ncd", 20, 3, 0, "ab..."},
            {"a content height shows every line", "ab cd ef gh ij", 20, C, 0, nullptr},
            {"the dots alone when no letter fits", "abcdef", 7, 6, 0, "..."},
        };
        for(const DotsCase& c : cases) {
            lv_obj_t* label = lv_label_create(scr);
            lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_DOTS);
            lv_obj_set_size(label, c.width, c.height);
            lv_obj_set_style_text_line_space(label, c.line_space, 0);
            lv_label_set_text(label, c.text);
            lv_obj_update_layout(label);
            const char* drawn = record(label)->dots_text;
            if(c.drawn == nullptr) {
                EXPECT_EQ(drawn, nullptr) << c.name;
            } else {
                EXPECT_STREQ(drawn, c.drawn) << c.name;
            }
            lv_obj_delete(label);
        }
    });
}

// The label draws its text in its content area in the inherited colour, at text opacity × recursive
// opacity, cut to its box; in DOTS mode the dots text.
TEST(LvLabel, DrawsItsTextWithInheritedStylesCutToItsBox) {
    run_with_clock(0, [] {
        TestFont tf(4);
        lv_obj_t* scr = screen_with(tf);
        const lv_color_t bg = lv_color_make(30, 60, 90), ink = lv_color_make(250, 120, 5);
        lv_obj_t* parent = lv_obj_create(scr);
        lv_obj_remove_style_all(parent);
        lv_obj_set_size(parent, 40, 20);
        lv_obj_set_pos(parent, 4, 2);
        lv_obj_set_style_text_color(parent, ink, 0);
        lv_obj_set_style_opa(parent, 102, 0);
        lv_obj_t* label = lv_label_create(parent);
        lv_obj_set_style_text_opa(label, 127, 0); // mix(127, 102) = 51
        lv_obj_set_style_pad_left(label, 1, 0);
        lv_obj_set_width(label, 11);
        lv_obj_set_height(label, 8);
        lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_RIGHT, 0);
        // Lines "a " and "ab" right aligned in the content width of 10, "c" below the box.
        lv_label_set_text(label, "a abc");
        lv_obj_update_layout(label);
        for(lv_color_format_t cf : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8}) {
            DrawCanvas canvas(cf, 30, 16);
            canvas.fill(bg);
            lv_obj_redraw(&canvas.layer, label, &canvas.layer.buf_area);
            Expected want(cf, 30, 16, bg, 4, ink, 51);
            want.clip = {4, 2, 14, 9};
            want.letter(11, 2);
            want.letter(7, 8);
            want.letter(11, 8);
            EXPECT_EQ(first_difference(canvas, want.canvas), "");
        }
        lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_DOTS);
        lv_obj_set_style_text_opa(label, 255, 0);
        lv_obj_set_style_opa(parent, 255, 0);
        lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_LEFT, 0);
        lv_label_set_text(label, "abc");
        lv_obj_update_layout(label);
        ASSERT_STREQ(record(label)->dots_text, "a..."); // "ab" / "c" in one line of room
        DrawCanvas canvas(LV_COLOR_FORMAT_RGB888, 30, 16);
        canvas.fill(bg);
        lv_obj_redraw(&canvas.layer, label, &canvas.layer.buf_area);
        Expected want(LV_COLOR_FORMAT_RGB888, 30, 16, bg, 4, ink, 255);
        want.letter(5, 2);
        for(int32_t x : {9, 11, 13}) {
            want.glyph(label_test::kDot, 1, 1, x, 6);
        }
        EXPECT_EQ(first_difference(canvas, want.canvas), "");
    });
}

// In a flex row a label sized by its content and grown by the row is as wide as the free space and stays
// one line high, also when the row is too narrow for it (its text is then cut at its box).
TEST(LvLabel, AGrownLabelInAFlexRowFillsTheFreeSpaceOnOneLine) {
    run_with_clock(0, [] {
        TestFont tf(1);
        lv_obj_t* scr = screen_with(tf);
        for(int32_t row_w : {72, 30}) {
            lv_obj_t* row = lv_obj_create(scr);
            lv_obj_remove_style_all(row);
            lv_obj_set_size(row, row_w, 9);
            lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
            lv_obj_t* headline = lv_label_create(row);
            lv_label_set_text(headline, "abcd efgh");
            lv_obj_set_flex_grow(headline, 1);
            lv_obj_t* percent = lv_label_create(row);
            lv_label_set_text(percent, "ab");
            lv_obj_update_layout(row);
            EXPECT_EQ(lv_obj_get_height(headline), 6) << row_w;
            EXPECT_EQ(lv_obj_get_x(percent) + lv_obj_get_width(percent), row_w) << row_w;
            if(row_w == 72) {
                EXPECT_EQ(box(headline), "0,0 64x6");
            }
            lv_obj_delete(row);
        }
    });
}

namespace {

std::vector<uint8_t> frame;

void flush_ready(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    LV_UNUSED(area);
    LV_UNUSED(px_map);
    lv_display_flush_ready(disp);
}

// The frame of the 160 × 80 L8 display as a canvas, to compare with an expectation.
DrawCanvas frame_canvas() {
    DrawCanvas c(LV_COLOR_FORMAT_L8, 160, 80);
    for(int32_t y = 0; y < 80; y++) {
        std::copy_n(&frame[(size_t)y * 160], 160, &c.bytes[(size_t)y * c.layer.stride]);
    }
    return c;
}

} // namespace

// Through the display's refresh: the label is drawn into the frame, and a new text redraws its old box.
TEST(LvLabel, ARefreshDrawsTheLabelAndANewTextRedrawsItsOldBox) {
    run_with_clock(0, [] {
        TestFont tf(4);
        frame.assign(160 * 80, 0x55);
        lv_display_t* disp = lv_display_create(160, 80);
        lv_display_set_color_format(disp, LV_COLOR_FORMAT_L8);
        lv_display_set_flush_cb(disp, flush_ready);
        lv_display_set_buffers(disp, frame.data(), nullptr, (uint32_t)frame.size(),
                               LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_obj_t* scr = lv_screen_active();
        lv_obj_set_style_text_font(scr, tf.font(), 0);
        lv_obj_set_style_text_color(scr, lv_color_white(), 0);
        lv_obj_t* label = lv_label_create(scr);
        lv_obj_set_pos(label, 10, 20);
        lv_label_set_text(label, "ab");
        lv_refr_now(disp);
        Expected want(LV_COLOR_FORMAT_L8, 160, 80, lv_color_black(), 4, lv_color_white(), 255);
        want.letter(10, 20);
        want.letter(14, 20);
        EXPECT_EQ(first_difference(frame_canvas(), want.canvas), "");
        lv_label_set_text(label, "\xD0\x96");
        lv_refr_now(disp);
        Expected again(LV_COLOR_FORMAT_L8, 160, 80, lv_color_black(), 4, lv_color_white(), 255);
        again.glyph(label_test::kZhe, 5, 5, 10, 20);
        EXPECT_EQ(first_difference(frame_canvas(), again.canvas), "");
    });
}
