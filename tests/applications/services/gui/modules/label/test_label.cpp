// The label: its natural size by the text and font, the inner text filling a size given from outside (a
// flex grow factor in a 72-pixel row), the fonts taken from and given back to the registry, and the text
// drawn from the label's own string after every change, compared pixel for pixel with a plain text object
// of the library.

#include "flex_layout.h"
#include "label_i.h"
#include "label_test.h"
#include "misuse.h"

#include <cstring>

namespace {

const char kInstalling[] = "Installing update";

// A plain text object of the library at (x, y) showing its own copy of `text` in `font`: the oracle.
lv_obj_t* reference_text(Widget* screen, int32_t x, int32_t y, const char* text, const lv_font_t* font) {
    lv_obj_t* obj = lv_label_create(module_test_obj(screen));
    lv_label_set_text(obj, text);
    lv_obj_set_style_text_font(obj, font, LV_PART_MAIN);
    lv_obj_set_style_text_color(obj, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_pos(obj, x, y);
    return obj;
}

Label* white_label(Widget* parent, const char* font_path) {
    Label* label = label_alloc(parent);
    label_set_font(label, font_path);
    label_set_text_color(label, Color{255, 255, 255, 255});
    return label;
}

// Whether the panel's rows [y, y + h) at x offsets [0, w) look the same at x0/y0 and at x1/y1.
bool same_pixels(const TestPanel& panel, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t w,
                 int32_t h) {
    for(int32_t y = 0; y < h; y++) {
        for(int32_t x = 0; x < w; x++) {
            if(panel.at(x0 + x, y0 + y) != panel.at(x1 + x, y1 + y)) {
                return false;
            }
        }
    }
    return true;
}

bool lit_somewhere(const TestPanel& panel, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    for(int32_t y = y0; y < y0 + h; y++) {
        for(int32_t x = x0; x < x0 + w; x++) {
            if(panel.at(x, y) != std::array<int, 3>{0, 0, 0}) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

TEST_F(LabelTest, SizedByItsContentShowsTheTextOnOneLineAtItsNaturalSize) {
    run_labels([](FontRegistry*, TestPanel&, Widget* screen) {
        Label* label = white_label(screen, kFontA.c_str());
        label_set_text(label, kInstalling);
        lv_obj_t* obj = module_test_obj(label_get_base(label));
        lv_obj_update_layout(obj);
        EXPECT_STREQ(lv_obj_get_class(obj)->name, "widget-label");
        EXPECT_FALSE(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE));
        const lv_font_t* font = label->loaded_font;
        ASSERT_NE(font, nullptr);
        const int32_t natural = lv_text_get_width(kInstalling, (uint32_t)strlen(kInstalling), font, 0);
        EXPECT_GT(natural, 72);
        EXPECT_EQ(widget_get_width(label_get_base(label)), natural);
        EXPECT_EQ(widget_get_height(label_get_base(label)), lv_font_get_line_height(font));
        EXPECT_EQ(lv_obj_get_width(label->label), natural);
    });
}

TEST_F(LabelTest, WithGrowOneInA72PixelRowItIsAsWideAsTheFreeSpace) {
    run_labels([](FontRegistry*, TestPanel&, Widget* screen) {
        Widget* box = widget_alloc(screen);
        widget_set_size(box, 72, 16);
        FlexLayout* row = flex_layout_alloc(box, FlexLayoutTypeRow);
        Widget* icon = widget_alloc(flex_layout_get_base(row));
        widget_set_width(icon, 12);
        Label* label = white_label(flex_layout_get_base(row), kFontA.c_str());
        label_set_text(label, "Hi");
        flex_layout_set_child_widget_grow(row, label_get_base(label), 1);
        lv_obj_update_layout(module_test_obj(box));
        EXPECT_EQ(lvgl_test_box(module_test_obj(label_get_base(label))), "12,0 60x16");
        EXPECT_EQ(lvgl_test_box(label->label), "12,0 60x16");

        // Without the factor the label is back at its text's width.
        flex_layout_set_child_widget_grow(row, label_get_base(label), 0);
        lv_obj_update_layout(module_test_obj(box));
        const int32_t natural = lv_text_get_width("Hi", 2, label->loaded_font, 0);
        EXPECT_EQ(widget_get_width(label_get_base(label)), natural);
        EXPECT_EQ(lv_obj_get_width(label->label), natural);
    });
}

TEST_F(LabelTest, AWidthOfItsOwnIsFilledByTheText) {
    run_labels([](FontRegistry*, TestPanel&, Widget* screen) {
        Label* label = white_label(screen, kFontA.c_str());
        label_set_text(label, "Hi");
        widget_set_width(label_get_base(label), 40);
        lv_obj_update_layout(label->label);
        EXPECT_EQ(lv_obj_get_width(label->label), 40);
        EXPECT_EQ(lv_obj_get_height(label->label), lv_font_get_line_height(label->loaded_font));
    });
}

TEST_F(LabelTest, ASecondFontGivesTheFirstBackAndDeletingGivesBackTheSecond) {
    run_labels([](FontRegistry* registry, TestPanel&, Widget* screen) {
        Label* label = label_alloc(screen);
        EXPECT_EQ(label->loaded_font, nullptr);
        label_set_font(label, kFontA.c_str());
        EXPECT_EQ(font_references(registry, kFontA), 1u);
        const lv_font_t* a = label->loaded_font;
        label_set_font(label, kFontB.c_str());
        EXPECT_EQ(font_references(registry, kFontA), 0u);
        EXPECT_EQ(font_references(registry, kFontB), 1u);
        EXPECT_NE(label->loaded_font, a);
        EXPECT_EQ(lv_obj_get_style_text_font(label->label, LV_PART_MAIN), label->loaded_font);
        // Deleted with its parent.
        Widget* parent = widget_alloc(screen);
        Label* other = label_alloc(parent);
        label_set_font(other, kFontB.c_str());
        EXPECT_EQ(font_references(registry, kFontB), 2u);
        widget_free(parent);
        label_free(label);
        EXPECT_EQ(font_references(registry, kFontB), 0u);
    });
}

// The label's string moves its buffer as it grows (a short text lives inside the string, a longer one
// on the heap, a much longer one in a new block): what is drawn must always be the current text.
TEST_F(LabelTest, EveryNewTextIsDrawnFromTheLabelsOwnString) {
    run_labels([](FontRegistry*, TestPanel& panel, Widget* screen) {
        Label* label = white_label(screen, kFontA.c_str());
        const lv_font_t* font = label->loaded_font;
        const int32_t line = lv_font_get_line_height(font);
        ASSERT_LE(2 * line, 32);
        const char* texts[] = {"Hi", kInstalling, "Installing update, please wait", "Done",
                               "Update failed: 42%"};
        for(const char* text : texts) {
            SCOPED_TRACE(text);
            label_set_text(label, text);
            EXPECT_EQ(lv_label_get_text(label->label), zeli_string_get_cstr(label->text));
            lv_obj_t* reference = reference_text(screen, 0, line, text, font);
            panel.refresh();
            EXPECT_TRUE(lit_somewhere(panel, 0, 0, 160, line));
            EXPECT_TRUE(same_pixels(panel, 0, 0, 0, line, 160, line));
            lv_obj_delete(reference);
        }
        label_set_text_fmt(label, "%d%% of %s", 42, "update");
        EXPECT_STREQ(lv_label_get_text(label->label), "42% of update");
        EXPECT_EQ(lv_label_get_text(label->label), zeli_string_get_cstr(label->text));
        // Its own text again.
        label_set_text(label, zeli_string_get_cstr(label->text) + 4);
        EXPECT_STREQ(lv_label_get_text(label->label), "of update");
    });
}

TEST_F(LabelTest, TheTextColourAndOpacityAreTheLabels) {
    run_labels([](FontRegistry*, TestPanel& panel, Widget* screen) {
        Label* label = label_alloc(screen);
        label_set_font(label, kFontB.c_str());
        label_set_text(label, "HH");
        label_set_text_color(label, Color{.b = 0, .g = 0, .r = 255, .a = 255});
        panel.refresh();
        int max_red = 0;
        for(int32_t y = 0; y < 16; y++) {
            for(int32_t x = 0; x < 40; x++) {
                const std::array<int, 3> p = panel.at(x, y);
                EXPECT_EQ(p[0], 0);
                EXPECT_EQ(p[1], 0);
                max_red = std::max(max_red, p[2]);
            }
        }
        EXPECT_EQ(max_red, 255); // a 1-bit font: fully covered pixels
        label_set_text_color(label, Color{.b = 0, .g = 0, .r = 255, .a = 0});
        panel.refresh();
        EXPECT_TRUE(panel.black_outside(0, 0, -1, -1));
    });
}

TEST_F(LabelTest, TextAlignAndLineSpacingPlaceTheLinesAsThePlainTextObjectDoes) {
    run_labels([](FontRegistry*, TestPanel& panel, Widget* screen) {
        const struct {
            TextAlign align;
            lv_text_align_t library;
        } cases[] = {{TextAlignAuto, LV_TEXT_ALIGN_AUTO},
                     {TextAlignLeft, LV_TEXT_ALIGN_LEFT},
                     {TextAlignCenter, LV_TEXT_ALIGN_CENTER},
                     {TextAlignRight, LV_TEXT_ALIGN_RIGHT}};
        Label* label = white_label(screen, kFontA.c_str());
        label_set_text(label, "Hi");
        widget_set_width(label_get_base(label), 72);
        const int32_t line = lv_font_get_line_height(label->loaded_font);
        for(const auto& c : cases) {
            SCOPED_TRACE(c.align);
            label_set_text_align(label, c.align);
            lv_obj_t* reference = reference_text(screen, 0, line, "Hi", label->loaded_font);
            lv_obj_set_width(reference, 72);
            lv_obj_set_style_text_align(reference, c.library, LV_PART_MAIN);
            panel.refresh();
            EXPECT_TRUE(lit_somewhere(panel, 0, 0, 72, line));
            EXPECT_TRUE(same_pixels(panel, 0, 0, 0, line, 72, line));
            lv_obj_delete(reference);
        }
        label_set_text(label, "A\nB");
        label_set_line_spacing(label, 3);
        lv_obj_update_layout(label->label);
        EXPECT_EQ(widget_get_height(label_get_base(label)), 2 * line + 3);
    });
}

TEST_F(LabelTest, LongContentModesMapOneToOne) {
    run_labels([](FontRegistry*, TestPanel&, Widget* screen) {
        Label* label = label_alloc(screen);
        const lv_label_long_mode_t expected[LabelLongContentModeCount] = {
            LV_LABEL_LONG_MODE_WRAP, LV_LABEL_LONG_MODE_DOTS, LV_LABEL_LONG_MODE_SCROLL,
            LV_LABEL_LONG_MODE_SCROLL_CIRCULAR, LV_LABEL_LONG_MODE_CLIP};
        for(int mode = 0; mode < LabelLongContentModeCount; mode++) {
            label_set_long_content_mode(label, (LabelLongContentMode)mode);
            EXPECT_EQ(lv_label_get_long_mode(label->label), expected[mode]) << mode;
        }
    });
}

// A scrolling text too wide for its 20-pixel label: it first moves after the start delay.
TEST_F(LabelTest, AScrollingTextWaitsForTheStartDelay) {
    run_labels([](FontRegistry*, TestPanel& panel, Widget* screen) {
        Label* label = white_label(screen, kFontA.c_str());
        widget_set_width(label_get_base(label), 20);
        label_set_long_content_mode(label, LabelLongContentModeScroll);
        label_set_text(label, kInstalling);
        const int32_t line = lv_font_get_line_height(label->loaded_font);
        auto picture = [&] {
            std::vector<std::array<int, 3>> p;
            for(int32_t y = 0; y < line; y++) {
                for(int32_t x = 0; x < 20; x++) {
                    p.push_back(panel.at(x, y));
                }
            }
            return p;
        };
        auto run_until = [&](uint32_t ms) {
            while(test_clock_ms < ms) {
                test_clock_ms += 10;
                lv_timer_handler();
            }
            panel.refresh();
        };
        panel.refresh(); // laid out and scrolling, without delays yet
        label_set_long_content_anim_repeat_delay(label, 200);
        label_set_long_content_anim_start_delay(label, 500); // the scrolling starts again with it
        const uint32_t start = test_clock_ms;
        panel.refresh();
        const auto still = picture();
        run_until(start + 450);
        EXPECT_EQ(picture(), still) << "moved before the delay";
        run_until(start + 900);
        EXPECT_NE(picture(), still) << "not moving after the delay";
        EXPECT_EQ(label->long_content_anim_template.act_time, -500); // a delay is a negative start
        EXPECT_EQ(label->long_content_anim_template.repeat_delay, 200u);
        EXPECT_EQ(label->long_content_anim_template.repeat_cnt, LV_ANIM_REPEAT_INFINITE);
    });
}

class LabelMisuse : public MisuseTest {};

TEST_P(LabelMisuse, StopsTheSystem) {
    expect_stops_the_system();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelMisuse,
    testing::Values(MisuseCase{"NullParent", [] { label_alloc(nullptr); }},
                    MisuseCase{"NullLabelText", [] { label_set_text(nullptr, "a"); }},
                    MisuseCase{"NullLabelFont", [] { label_set_font(nullptr, "/a.font"); }},
                    MisuseCase{"NullLabelFormat", [] { label_set_text_fmt(nullptr, "a"); }}),
    misuse_case_name);
