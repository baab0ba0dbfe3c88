// The two themes over the font registry on a simulated card: every style's values read back from the
// theme, the styles each kind of object gets (and the parts they go to), the texts that follow from them
// on the back display, and the fonts taken from the registry (built-in ones without a file, the card's
// two others replaced by the default font when missing).

#include "applications/services/storage/storage_test.h"
#include "font_conv_file.h"
#include "font_registry_i.h"
#include "lib/toolbox/device_run.h"
#include "lv_theme_back_i.h"
#include "lv_theme_front_i.h"
#include "lvgl_addons/fonts/builtin_fonts.h"
#include "lvgl_addons/fs/lv_fs.h"
#include "widget_class.h"

#include "core/record.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Stand-ins for the GUI's module classes: widgets of a class of their own, as the modules are.
lv_obj_class_t widget_subclass(const char* name) {
    lv_obj_class_t c = widget_lvgl_class;
    c.base_class = &widget_lvgl_class;
    c.constructor_cb = nullptr;
    c.destructor_cb = nullptr;
    c.event_cb = nullptr;
    c.user_data = nullptr;
    c.name = name;
    return c;
}
const lv_obj_class_t label_class = widget_subclass("label");
const lv_obj_class_t progress_bar_class = widget_subclass("progress bar");
const lv_obj_class_t other_module_class = widget_subclass("fader");
// The progress bar's fill: a plain object of a class of its own.
const lv_obj_class_t progress_bar_fill_class = [] {
    lv_obj_class_t c = lv_obj_class;
    c.base_class = &lv_obj_class;
    c.constructor_cb = nullptr;
    c.destructor_cb = nullptr;
    c.event_cb = nullptr;
    c.name = "progress bar fill";
    return c;
}();

const LvThemeClasses classes = {&widget_lvgl_class, &label_class, &progress_bar_class,
                                &progress_bar_fill_class};

struct Themes {
    lv_display_t* front_disp;
    lv_display_t* back_disp;
    LvThemeFront* front;
    LvThemeBack* back;
    FontRegistry* registry;
};

// One expected property of a style: a number, a colour (0xRRGGBB) or a font.
struct Prop {
    lv_style_prop_t prop;
    enum { Num, Color, Font } kind;
    int32_t num;
    const lv_font_t* font;
};
Prop num(lv_style_prop_t prop, int32_t value) {
    return {prop, Prop::Num, value, nullptr};
}
Prop color(lv_style_prop_t prop, uint32_t rgb) {
    return {prop, Prop::Color, (int32_t)rgb, nullptr};
}
Prop font(const lv_font_t* f) {
    return {LV_STYLE_TEXT_FONT, Prop::Font, 0, f};
}

struct StyleCase {
    const char* name;
    const lv_style_t* style;
    std::vector<Prop> props; // every property the style sets
};

// The style holds exactly `props`.
void expect_style(const StyleCase& c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.style->prop_cnt, c.props.size()) << "properties the style sets";
    for(const Prop& p : c.props) {
        lv_style_value_t v;
        ASSERT_EQ(lv_style_get_prop(c.style, p.prop, &v), LV_STYLE_RES_FOUND) << "property " << (int)p.prop;
        switch(p.kind) {
            case Prop::Num:
                EXPECT_EQ(v.num, p.num) << "property " << (int)p.prop;
                break;
            case Prop::Color:
                EXPECT_TRUE(lv_color_eq(v.color, lv_color_hex((uint32_t)p.num)))
                    << "property " << (int)p.prop << ": " << std::hex << (int)v.color.red << " "
                    << (int)v.color.green << " " << (int)v.color.blue;
                break;
            case Prop::Font:
                EXPECT_EQ(v.ptr, p.font);
                break;
        }
    }
}

// The styles added to `obj` (not its own local ones), each with its selector, in the order added.
struct Added {
    const lv_style_t* style;
    uint32_t selector;
    bool operator==(const Added& o) const {
        return style == o.style && selector == o.selector;
    }
};
void PrintTo(const Added& a, std::ostream* os) {
    *os << "{" << (const void*)a.style << ", 0x" << std::hex << a.selector << std::dec << "}";
}
std::vector<Added> added_styles(const lv_obj_t* obj) {
    std::vector<Added> out;
    for(uint32_t i = obj->style_cnt; i-- > 0;) {
        if(!obj->styles[i].is_local) {
            out.push_back({obj->styles[i].style, obj->styles[i].selector});
        }
    }
    return out;
}

lv_obj_t* create(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

class ThemeTest : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        make_card();
    }
    // Runs `body` with both themes made for two displays of the panels' sizes, each set as its display's
    // theme, with the registry of the start-up hook and the graphics layer's files on the card.
    FirmwareRun run_themes(std::function<void(const Themes&)> body) {
        StorageRunOptions options;
        options.hooks = {{font_registry_startup_hook, FONT_REGISTRY_STARTUP_STACK_SIZE}};
        return run(
            [&](Storage*) {
                lv_init();
                lv_storage_driver_init();
                Themes t;
                t.front_disp = lv_display_create(72, 16);
                t.back_disp = lv_display_create(160, 80);
                t.front = reinterpret_cast<LvThemeFront*>(lv_theme_front_alloc(t.front_disp, &classes));
                t.back = reinterpret_cast<LvThemeBack*>(lv_theme_back_alloc(t.back_disp, &classes));
                lv_display_set_theme(t.front_disp, &t.front->theme);
                lv_display_set_theme(t.back_disp, &t.back->theme);
                t.registry = static_cast<FontRegistry*>(zeli_record_open(RECORD_FONT_REGISTRY));
                body(t);
                zeli_record_close(RECORD_FONT_REGISTRY);
            },
            options);
    }
};

TEST_F(ThemeTest, FrontStylesHoldTheirValues) {
    run_themes([](const Themes& t) {
        const LvThemeFront* f = t.front;
        const lv_font_t* normal = f->theme.font_normal;
        const StyleCase cases[] = {
            {"screen", &f->screen, {num(LV_STYLE_BG_OPA, 255), color(LV_STYLE_BG_COLOR, 0x000000)}},
            {"normal",
             &f->normal,
             {num(LV_STYLE_TEXT_OPA, 255), color(LV_STYLE_TEXT_COLOR, 0x666666), font(normal)}},
            {"focused", &f->focused, {num(LV_STYLE_TEXT_OPA, 255), color(LV_STYLE_TEXT_COLOR, 0xFFFFFF)}},
            {"disabled", &f->disabled, {num(LV_STYLE_TEXT_OPA, 127), num(LV_STYLE_IMAGE_OPA, 127)}},
            {"transparent",
             &f->transparent,
             {num(LV_STYLE_BG_OPA, 0), num(LV_STYLE_TEXT_OPA, 0), num(LV_STYLE_IMAGE_OPA, 0)}},
            {"transparent_all", &f->transparent_all, {num(LV_STYLE_OPA, 0)}},
            {"scrollbar",
             &f->scrollbar,
             {num(LV_STYLE_WIDTH, 1), num(LV_STYLE_LENGTH, 3), num(LV_STYLE_BG_OPA, 255),
              color(LV_STYLE_BG_COLOR, 0xFFFFFF), num(LV_STYLE_OUTLINE_OPA, 51),
              color(LV_STYLE_OUTLINE_COLOR, 0xFFFFFF)}},
            {"menu_item", &f->menu_item, {num(LV_STYLE_MARGIN_TOP, -1)}},
            {"menu_icon", &f->menu_icon, {num(LV_STYLE_IMAGE_OPA, 255)}},
            {"menu_icon_animated", &f->menu_icon_animated, {num(LV_STYLE_OPA, 255)}},
            {"menu_sublabel", &f->menu_sublabel, {num(LV_STYLE_MAX_WIDTH, 26)}},
            {"menu_arrow",
             &f->menu_arrow,
             {num(LV_STYLE_PAD_LEFT, 1), num(LV_STYLE_PAD_RIGHT, 1), font(normal)}},
            {"submenu", &f->submenu, {num(LV_STYLE_PAD_ROW, 1), num(LV_STYLE_PAD_RIGHT, 2)}},
            {"submenu_item", &f->submenu_item, {num(LV_STYLE_MARGIN_TOP, -2)}},
            {"submenu_cursor",
             &f->submenu_cursor,
             {num(LV_STYLE_PAD_LEFT, 1), num(LV_STYLE_PAD_RIGHT, 1), font(normal)}},
            {"dialog",
             &f->dialog,
             {num(LV_STYLE_LAYOUT, LV_LAYOUT_FLEX), num(LV_STYLE_FLEX_FLOW, LV_FLEX_FLOW_ROW),
              num(LV_STYLE_FLEX_MAIN_PLACE, LV_FLEX_ALIGN_SPACE_BETWEEN),
              num(LV_STYLE_FLEX_CROSS_PLACE, LV_FLEX_ALIGN_CENTER),
              num(LV_STYLE_FLEX_TRACK_PLACE, LV_FLEX_ALIGN_CENTER)}},
            {"dialog_text",
             &f->dialog_text,
             {num(LV_STYLE_PAD_TOP, 0), num(LV_STYLE_PAD_BOTTOM, 0), num(LV_STYLE_WIDTH, LV_PCT(100)),
              num(LV_STYLE_TEXT_LINE_SPACE, -2), num(LV_STYLE_MAX_HEIGHT, LV_PCT(100))}},
            {"var_item", &f->var_item, {num(LV_STYLE_MARGIN_TOP, -2), num(LV_STYLE_TEXT_LINE_SPACE, -2)}},
            {"var_item_editor",
             &f->var_item_editor,
             {num(LV_STYLE_PAD_COLUMN, 1), num(LV_STYLE_PAD_BOTTOM, 1), num(LV_STYLE_PAD_RIGHT, 1)}},
            {"margin_right", &f->margin_right, {num(LV_STYLE_MARGIN_RIGHT, 2)}},
            {"title_card", &f->title_card, {num(LV_STYLE_PAD_COLUMN, 2), font(f->theme.font_large)}},
            {"progress_bar",
             &f->progress_bar,
             {num(LV_STYLE_BG_OPA, 255), color(LV_STYLE_BG_COLOR, 0x333333)}},
            {"progress_bar_fill",
             &f->progress_bar_fill,
             {num(LV_STYLE_BG_OPA, 255), color(LV_STYLE_BG_COLOR, 0x104224),
              color(LV_STYLE_BG_GRAD_COLOR, 0x16A34A), num(LV_STYLE_BG_GRAD_DIR, LV_GRAD_DIR_HOR)}},
        };
        for(const StyleCase& c : cases) {
            expect_style(c);
        }
    });
}

TEST_F(ThemeTest, BackStylesHoldTheirValues) {
    run_themes([](const Themes& t) {
        const LvThemeBack* b = t.back;
        const lv_font_t* normal = b->theme.font_normal;
        const std::vector<Prop> row_pads = {num(LV_STYLE_PAD_LEFT, 3), num(LV_STYLE_PAD_RIGHT, 3),
                                            num(LV_STYLE_PAD_TOP, 2), num(LV_STYLE_PAD_BOTTOM, 1)};
        auto with_row_pads = [&](std::vector<Prop> more) {
            std::vector<Prop> all = row_pads;
            all.insert(all.end(), more.begin(), more.end());
            return all;
        };
        const StyleCase cases[] = {
            {"screen", &b->screen, {num(LV_STYLE_BG_OPA, 255), color(LV_STYLE_BG_COLOR, 0x000000)}},
            {"normal",
             &b->normal,
             {num(LV_STYLE_TEXT_OPA, 255), color(LV_STYLE_TEXT_COLOR, 0xAAAAAA), font(normal)}},
            {"focused", &b->focused, {num(LV_STYLE_TEXT_OPA, 255), color(LV_STYLE_TEXT_COLOR, 0xFFFFFF)}},
            {"disabled", &b->disabled, {num(LV_STYLE_TEXT_OPA, 255), color(LV_STYLE_TEXT_COLOR, 0x444444)}},
            {"inverted",
             &b->inverted,
             {num(LV_STYLE_BG_OPA, 255), color(LV_STYLE_BG_COLOR, 0xFFFFFF), num(LV_STYLE_TEXT_OPA, 255),
              color(LV_STYLE_TEXT_COLOR, 0x000000), color(LV_STYLE_IMAGE_RECOLOR, 0x000000)}},
            {"transparent", &b->transparent, {num(LV_STYLE_BG_OPA, 0), num(LV_STYLE_TEXT_OPA, 0)}},
            {"scrollbar",
             &b->scrollbar,
             {num(LV_STYLE_WIDTH, 1), num(LV_STYLE_PAD_RIGHT, 1), num(LV_STYLE_LENGTH, 5),
              num(LV_STYLE_BG_OPA, 255), color(LV_STYLE_BG_COLOR, 0xFFFFFF), num(LV_STYLE_OUTLINE_OPA, 255),
              color(LV_STYLE_OUTLINE_COLOR, 0x444444)}},
            {"menu",
             &b->menu,
             {num(LV_STYLE_PAD_LEFT, 2), num(LV_STYLE_PAD_TOP, 2), num(LV_STYLE_PAD_RIGHT, 6),
              num(LV_STYLE_PAD_ROW, 2)}},
            {"menu_item", &b->menu_item,
             with_row_pads({num(LV_STYLE_RADIUS, 4), num(LV_STYLE_FLEX_CROSS_PLACE, LV_FLEX_ALIGN_CENTER)})},
            {"menu_icon",
             &b->menu_icon,
             {num(LV_STYLE_MARGIN_RIGHT, 6), color(LV_STYLE_IMAGE_RECOLOR, 0xAAAAAA),
              num(LV_STYLE_IMAGE_RECOLOR_OPA, 255)}},
            {"menu_arrow", &b->menu_arrow, {num(LV_STYLE_PAD_LEFT, 1), font(normal)}},
            {"submenu_item", &b->submenu_item,
             with_row_pads({num(LV_STYLE_PAD_COLUMN, 3), num(LV_STYLE_RADIUS, 4)})},
            {"submenu_cursor", &b->submenu_cursor, {num(LV_STYLE_WIDTH, 0), num(LV_STYLE_MARGIN_RIGHT, -3)}},
            {"var_item", &b->var_item, with_row_pads({num(LV_STYLE_PAD_COLUMN, 3), num(LV_STYLE_RADIUS, 4)})},
            {"var_item_editor",
             &b->var_item_editor,
             {num(LV_STYLE_PAD_COLUMN, 2), num(LV_STYLE_MARGIN_LEFT, -3), num(LV_STYLE_MARGIN_RIGHT, -3),
              num(LV_STYLE_MARGIN_TOP, -2), num(LV_STYLE_MARGIN_BOTTOM, -1)}},
            {"dialog",
             &b->dialog,
             {num(LV_STYLE_LAYOUT, LV_LAYOUT_FLEX), num(LV_STYLE_FLEX_FLOW, LV_FLEX_FLOW_COLUMN),
              num(LV_STYLE_FLEX_MAIN_PLACE, LV_FLEX_ALIGN_START),
              num(LV_STYLE_FLEX_CROSS_PLACE, LV_FLEX_ALIGN_START),
              num(LV_STYLE_FLEX_TRACK_PLACE, LV_FLEX_ALIGN_START), num(LV_STYLE_PAD_LEFT, 2),
              num(LV_STYLE_PAD_TOP, 2), num(LV_STYLE_PAD_RIGHT, 2), num(LV_STYLE_PAD_ROW, 2)}},
            {"dialog_text_main",
             &b->dialog_text_main,
             {num(LV_STYLE_FLEX_GROW, 1), font(&lv_font_vesk_regular_7), num(LV_STYLE_MARGIN_BOTTOM, 2)}},
            {"dialog_text_sub",
             &b->dialog_text_sub,
             {num(LV_STYLE_FLEX_GROW, 0), font(&lv_font_vesk_regular_7),
              num(LV_STYLE_MAX_WIDTH, LV_PCT(60))}},
            {"dialog_cursor",
             &b->dialog_cursor,
             {num(LV_STYLE_WIDTH, LV_SIZE_CONTENT), num(LV_STYLE_MARGIN_RIGHT, 0),
              num(LV_STYLE_PAD_LEFT, 3)}},
            {"dialog_option", &b->dialog_option, {num(LV_STYLE_WIDTH, LV_PCT(100))}},
            {"title_card_label",
             &b->title_card_label,
             {num(LV_STYLE_TEXT_OPA, 255), color(LV_STYLE_TEXT_COLOR, 0xFFFFFF), font(b->font_title_card)}},
            {"title_card_container",
             &b->title_card_container,
             {num(LV_STYLE_LAYOUT, LV_LAYOUT_FLEX), num(LV_STYLE_FLEX_FLOW, LV_FLEX_FLOW_ROW),
              num(LV_STYLE_FLEX_CROSS_PLACE, LV_FLEX_ALIGN_CENTER), num(LV_STYLE_PAD_COLUMN, 6)}},
            // No colour of its own: the graphics layer's default background colour (white) shows at 51.
            {"progress_bar", &b->progress_bar, {num(LV_STYLE_BG_OPA, 51), num(LV_STYLE_RADIUS, 3)}},
            {"progress_bar_fill",
             &b->progress_bar_fill,
             {num(LV_STYLE_BG_OPA, 255), color(LV_STYLE_BG_COLOR, 0xFFFFFF), num(LV_STYLE_RADIUS, 3)}},
            {"qr_code_card",
             &b->qr_code_card,
             {num(LV_STYLE_RADIUS, 4), num(LV_STYLE_PAD_LEFT, 4), num(LV_STYLE_PAD_RIGHT, 4),
              num(LV_STYLE_PAD_TOP, 4), num(LV_STYLE_PAD_BOTTOM, 4), num(LV_STYLE_BG_OPA, 255),
              color(LV_STYLE_BG_COLOR, 0xFFFFFF)}},
        };
        for(const StyleCase& c : cases) {
            expect_style(c);
        }
        EXPECT_TRUE(lv_color_eq(lv_style_prop_get_default(LV_STYLE_BG_COLOR).color, lv_color_white()));
    });
}

// The same rules on both displays, with each display's own styles.
struct ThemeStyles {
    const char* display;
    lv_display_t* disp;
    const lv_style_t* screen;
    const lv_style_t* normal;
    const lv_style_t* focused;
    const lv_style_t* scrollbar;
    const lv_style_t* progress_bar;
    const lv_style_t* progress_bar_fill;
};

TEST_F(ThemeTest, EachKindOfObjectGetsItsStylesOnItsParts) {
    run_themes([](const Themes& t) {
        const ThemeStyles displays[] = {
            {"front", t.front_disp, &t.front->screen, &t.front->normal, &t.front->focused,
             &t.front->scrollbar, &t.front->progress_bar, &t.front->progress_bar_fill},
            {"back", t.back_disp, &t.back->screen, &t.back->normal, &t.back->focused, &t.back->scrollbar,
             &t.back->progress_bar, &t.back->progress_bar_fill},
        };
        for(const ThemeStyles& d : displays) {
            SCOPED_TRACE(d.display);
            lv_obj_t* screen = lv_display_get_screen_active(d.disp);
            const Added scrollbar = {d.scrollbar, LV_PART_SCROLLBAR};
            struct Case {
                const char* name;
                const lv_obj_class_t* class_p;
                lv_obj_t* parent;
                std::vector<Added> styles;
            };
            const Case cases[] = {
                {"plain object", &lv_obj_class, screen, {{d.normal, 0}}},
                {"bar", &lv_bar_class, screen, {{d.normal, 0}, {d.focused, LV_PART_INDICATOR}}},
                {"plain widget", &widget_lvgl_class, screen, {scrollbar, {d.normal, 0}}},
                {"label widget", &label_class, screen, {scrollbar, {d.focused, 0}}},
                {"progress bar", &progress_bar_class, screen, {scrollbar, {d.progress_bar, 0}}},
                {"progress bar fill", &progress_bar_fill_class, screen, {{d.progress_bar_fill, 0}}},
                {"other module", &other_module_class, screen, {scrollbar}},
                {"library label", &lv_label_class, screen, {}},
                {"library image", &lv_image_class, screen, {}},
                {"library canvas", &lv_canvas_class, screen, {}},
                // Without a parent, the class no longer decides: a screen is a screen.
                {"screen", &lv_obj_class, nullptr, {{d.screen, 0}}},
                {"widget as a screen", &widget_lvgl_class, nullptr, {scrollbar, {d.screen, 0}}},
            };
            lv_display_set_default(d.disp);
            for(const Case& c : cases) {
                SCOPED_TRACE(c.name);
                lv_obj_t* obj = create(c.class_p, c.parent);
                EXPECT_EQ(added_styles(obj), c.styles);
                lv_obj_delete(obj);
            }
        }
        // The display's own screen got its theme when the theme was set.
        EXPECT_EQ(added_styles(lv_display_get_screen_active(t.back_disp)),
                  (std::vector<Added>{{&t.back->screen, 0}}));
    });
}

TEST_F(ThemeTest, OnTheBackALabelWidgetIsWhiteAndAPlainWidgetsTextIsGrey) {
    run_themes([](const Themes& t) {
        lv_obj_t* screen = lv_display_get_screen_active(t.back_disp);
        lv_obj_t* plain = create(&widget_lvgl_class, screen);
        lv_obj_t* inner = lv_label_create(plain); // no theme style: the text comes from the widget
        lv_obj_t* label = create(&label_class, plain);
        lv_obj_t* label_inner = lv_label_create(label);
        struct Case {
            const char* name;
            lv_obj_t* obj;
            uint32_t rgb;
        };
        const Case cases[] = {
            {"plain widget", plain, 0xAAAAAA},
            {"inner text of a plain widget", inner, 0xAAAAAA},
            {"label widget", label, 0xFFFFFF},
            {"inner text of a label widget", label_inner, 0xFFFFFF},
        };
        for(const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_TRUE(lv_color_eq(lv_obj_get_style_text_color(c.obj, LV_PART_MAIN), lv_color_hex(c.rgb)));
            EXPECT_EQ(lv_obj_get_style_text_opa(c.obj, LV_PART_MAIN), LV_OPA_COVER);
            EXPECT_EQ(lv_obj_get_style_text_font(c.obj, LV_PART_MAIN), &lv_font_vesk_regular_9);
        }
        // A colour the label sets wins over the theme's.
        lv_obj_set_style_text_color(label, lv_color_hex(0x123456), LV_PART_MAIN);
        EXPECT_TRUE(
            lv_color_eq(lv_obj_get_style_text_color(label_inner, LV_PART_MAIN), lv_color_hex(0x123456)));
        lv_obj_delete(plain);
    });
}

std::string fonts = "/ext/apps_assets/shared/fonts/";

TEST_F(ThemeTest, BuiltInFontsComeWithoutFilesAndTheCardOnesFallBackToTheDefault) {
    // The card has no font files.
    const FirmwareRun run = run_themes([](const Themes& t) {
        EXPECT_EQ(t.front->theme.font_small, &lv_font_vesk_regular_5);
        EXPECT_EQ(t.front->theme.font_normal, &lv_font_vesk_regular_5);
        EXPECT_EQ(t.front->theme.font_large, &lv_font_vesk_regular_7);
        EXPECT_EQ(t.back->theme.font_small, &lv_font_vesk_regular_5);
        EXPECT_EQ(t.back->theme.font_normal, &lv_font_vesk_regular_9);
        EXPECT_EQ(t.back->font_dialog, &lv_font_vesk_regular_7);
        // Not built in and not on the card: the registry's default.
        EXPECT_EQ(t.back->theme.font_large, &lv_font_vesk_regular_5);
        EXPECT_EQ(t.back->font_title_card, &lv_font_vesk_regular_5);
        EXPECT_EQ(lv_theme_get_font_large(lv_display_get_screen_active(t.back_disp)),
                  &lv_font_vesk_regular_5);
        EXPECT_EQ(string_map_size(t.registry->loaded_fonts), 0u);
    });
    for(const char* name : {"vesk_bold_10", "vesk_regular_14"}) {
        EXPECT_TRUE(has_log_line(run.console, 'W', "FontRegistry",
                                 "Font \"" + fonts + name + ".font\" failed to load, using default"))
            << name << "\n"
            << run.console;
    }
    for(const char* name : {"vesk_regular_5", "vesk_regular_7", "vesk_regular_9"}) {
        EXPECT_FALSE(run.console_has(fonts + name + ".font\" failed")) << name;
    }
}

TEST_F(ThemeTest, TheCardsFontsAreLoadedAndKept) {
    put(LV_THEME_BACK_PATH_BOLD_10, font_conv_file(10));
    put(LV_THEME_BACK_PATH_REGULAR_14, font_conv_file(14));
    const FirmwareRun run = run_themes([](const Themes& t) {
        const lv_font_t* bold = t.back->theme.font_large;
        const lv_font_t* title = t.back->font_title_card;
        for(const lv_font_t* f : {bold, title}) {
            EXPECT_NE(f, &lv_font_vesk_regular_5);
            EXPECT_NE(f, &lv_font_vesk_regular_7);
            EXPECT_NE(f, &lv_font_vesk_regular_9);
        }
        EXPECT_NE(bold, title);
        EXPECT_LT(lv_font_get_line_height(bold), lv_font_get_line_height(title));
        // The themes hold their reference for ever.
        for(const char* path : {LV_THEME_BACK_PATH_BOLD_10, LV_THEME_BACK_PATH_REGULAR_14}) {
            const FontRegistryLoadedFont* entry = font_registry_get_loaded_font(t.registry, path);
            ASSERT_NE(entry, nullptr) << path;
            EXPECT_EQ(entry->references, 1u) << path;
        }
        EXPECT_EQ(font_registry_get_loaded_font(t.registry, LV_THEME_BACK_PATH_BOLD_10)->loaded_data, bold);
    });
    EXPECT_FALSE(run.console_has("failed to load")) << run.console;
}

} // namespace
