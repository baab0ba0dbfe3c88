// The GUI modules as the panels show them with the displays' themes, decoded from the panel models and
// compared with committed golden pictures (tests/goldens/*.png).

#include "anim_player.h"
#include "flex_box.h"
#include "flex_layout.h"
#include "golden.h"
#include "gui_run.h"
#include "image.h"
#include "label.h"
#include "lvgl_addons/assets/builtin_images.h"
#include "overlap_fader.h"
#include "progress_bar.h"
#include "widget_class.h"

#include "ssd1320_model.h"

#include <algorithm>

#include "font_registry.h"

#include <gtest/gtest.h>

namespace {

Widget* main_root(Gui* gui, GuiDisplayId id) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), id);
}

Label* text(Widget* parent, const char* s, const char* font) {
    Label* label = label_alloc(parent);
    label_set_font(label, font);
    label_set_text(label, s);
    return label;
}

// The front install row: the headline takes what the percentage leaves; a fader of 10 lies over its end.
void front_row(Widget* root, const char* headline, const char* percent, int32_t value) {
    FlexLayout* column = flex_layout_alloc(root, FlexLayoutTypeColumn);
    flex_layout_set_spacing(column, 1);
    FlexLayout* row = flex_layout_alloc(flex_layout_get_base(column), FlexLayoutTypeRow);
    widget_set_height(flex_layout_get_base(row), 9);
    Label* title = text(flex_layout_get_base(row), headline, FONT_REGISTRY_PATH_REGULAR_5);
    flex_layout_set_child_widget_grow(row, label_get_base(title), 1);
    Label* pct = text(flex_layout_get_base(row), percent, FONT_REGISTRY_PATH_REGULAR_5);
    OverlapFader* fader = overlap_fader_alloc(flex_layout_get_base(row));
    widget_set_width(overlap_fader_get_base(fader), 10);
    overlap_fader_align_to(fader, label_get_base(pct), OverlapFaderSideLeft);
    ProgressBar* bar = progress_bar_alloc(flex_layout_get_base(column));
    widget_set_height(progress_bar_get_base(bar), 4);
    progress_bar_set_value(bar, value);
}

// The back install screen with its icon, headline, percentage, bar and detail text.
void back_install(Widget* root, int32_t value, const char* detail) {
    FlexLayout* layout = flex_layout_alloc(root, FlexLayoutTypeColumn);
    flex_layout_set_align(layout, FlexLayoutAlignEnd, FlexLayoutAlignStart, FlexLayoutAlignCenter);
    widget_set_padding(flex_layout_get_base(layout), 2, 2, 0, 0);
    FlexBox* head = flex_box_alloc(flex_layout_get_base(layout));
    flex_box_set_flow(head, FlexBoxFlowRow);
    flex_box_set_align(head, FlexBoxAlignStart, FlexBoxAlignEnd);
    flex_box_set_spacing(head, 4);
    widget_set_margin(flex_box_get_base(head), 0, 0, 0, 7);
    Image* icon = image_alloc(flex_box_get_base(head));
    image_set_source(icon, reinterpret_cast<const char*>(&I_install_back_12x12));
    widget_set_padding(image_get_base(icon), 0, 0, 0, 1);
    text(flex_box_get_base(head), "Installing update", FONT_REGISTRY_PATH_REGULAR_9);
    Label* pct = text(flex_box_get_base(head), "", FONT_REGISTRY_PATH_REGULAR_9);
    label_set_text_fmt(pct, "%d%%", (int)value);
    widget_set_ignore_layout(label_get_base(pct), true);
    widget_set_align(label_get_base(pct), AlignRightMid);
    ProgressBar* bar = progress_bar_alloc(flex_layout_get_base(layout));
    widget_set_height(progress_bar_get_base(bar), 6);
    widget_set_margin(progress_bar_get_base(bar), 0, 0, 0, 15);
    progress_bar_set_value(bar, value);
    FlexBox* foot = flex_box_alloc(flex_layout_get_base(layout));
    flex_box_set_flow(foot, FlexBoxFlowRow);
    flex_box_set_align(foot, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(foot, 3);
    widget_set_padding(flex_box_get_base(foot), 0, 0, 0, 8);
    Label* d = text(flex_box_get_base(foot), detail, FONT_REGISTRY_PATH_REGULAR_7);
    label_set_text_color(d, Color{0xAA, 0xAA, 0xAA, 0xFF});
}

void settled(Gui* gui, const char* golden) {
    gui_unlock(gui);
    gui_settle();
    golden_expect(golden);
}

} // namespace

// Both install screens at 42 %: the front's headline in full beside the percentage, its bar with the
// theme's green gradient; the back's chip icon, white headline and percentage, the rounded bar, the grey
// detail text.
TEST(ModuleGoldens, InstallScreens) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        front_row(main_root(gui, GuiDisplayIdFront), "Installing update", "42%", 42);
        back_install(main_root(gui, GuiDisplayIdBack), 42, "Writing flash");
        settled(gui, "modules_install_screens");
    });
}

// A headline that does not fit fades out into black before the percentage; a 60-pixel bar at 50 % has a
// 30-pixel fill on both displays.
TEST(ModuleGoldens, LongHeadlineFadesAndHalfBars) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        front_row(main_root(gui, GuiDisplayIdFront), "Installing the radio stack", "100%", 100);
        Widget* back = main_root(gui, GuiDisplayIdBack);
        ProgressBar* bar = progress_bar_alloc(back);
        widget_set_size(progress_bar_get_base(bar), 60, 6);
        widget_set_align(progress_bar_get_base(bar), AlignCenter);
        progress_bar_set_value(bar, 50);
        settled(gui, "modules_long_headline_and_half_bar");
    });
}

// The back theme's text levels: a label widget is white (level 15), a plain widget's own text 0xAAAAAA
// (level 10).
TEST(ModuleGoldens, BackThemeTextLevels) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        Widget* back = main_root(gui, GuiDisplayIdBack);
        Label* label = text(back, "Label widget", FONT_REGISTRY_PATH_REGULAR_9);
        widget_set_align(label_get_base(label), AlignTopMid);
        Widget* plain = widget_alloc(back);
        widget_set_size(plain, 148, 40);
        widget_set_align(plain, AlignBottomLeft);
        lv_obj_t* inner = lv_label_create(&plain->base);
        lv_label_set_text(inner, "Plain widget text");
        lv_obj_center(inner);
        settled(gui, "modules_back_theme_text_levels");
        // The levels the controller drives: the brightest pixel of each text.
        const auto brightest = [](int y1, int y2) {
            int level = 0;
            for(int y = y1; y <= y2; y++) {
                for(int x = 0; x < SSD1320_MODEL_WIDTH; x++) {
                    level = std::max(level, (int)ssd1320_model_grey4(x, y));
                }
            }
            return level;
        };
        EXPECT_EQ(brightest(0, 39), 15);
        EXPECT_EQ(brightest(40, 79), 10);
    });
}

// The failure screens, and what an image and an animation player show for a file that is not there (the
// run has no card): the magenta crossed square, at the top right of each display.
TEST(ModuleGoldens, FailureScreensAndMissingFiles) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        Widget* front = main_root(gui, GuiDisplayIdFront);
        FlexBox* row = flex_box_alloc(front);
        flex_box_set_flow(row, FlexBoxFlowRow);
        flex_box_set_align(row, FlexBoxAlignStart, FlexBoxAlignCenter);
        flex_box_set_spacing(row, 2);
        widget_set_align(flex_box_get_base(row), AlignLeftMid);
        Image* sign = image_alloc(flex_box_get_base(row));
        EXPECT_TRUE(image_set_source(sign, reinterpret_cast<const char*>(&I_error_front_8x8)));
        text(flex_box_get_base(row), "Update failed", FONT_REGISTRY_PATH_REGULAR_5);
        AnimPlayer* player = anim_player_alloc(front);
        widget_set_align(anim_player_get_base(player), AlignRightMid);
        EXPECT_FALSE(anim_player_set_source(player, "/ext/apps_assets/shared/animations/missing.anim"));

        Widget* back = main_root(gui, GuiDisplayIdBack);
        FlexBox* column = flex_box_alloc(back);
        flex_box_set_flow(column, FlexBoxFlowColumn);
        flex_box_set_align(column, FlexBoxAlignCenter, FlexBoxAlignCenter);
        widget_set_align(flex_box_get_base(column), AlignCenter);
        Image* big_sign = image_alloc(flex_box_get_base(column));
        EXPECT_TRUE(image_set_source(big_sign, reinterpret_cast<const char*>(&I_error_back_11x11)));
        widget_set_padding(image_get_base(big_sign), 2, 3, 2, 3);
        Label* headline = text(flex_box_get_base(column), "Update failed", FONT_REGISTRY_PATH_REGULAR_9);
        widget_set_margin(label_get_base(headline), 0, 0, 6, 0);
        Label* detail =
            text(flex_box_get_base(column), "DFU file CRC mismatch", FONT_REGISTRY_PATH_REGULAR_7);
        label_set_text_color(detail, Color{0xAA, 0xAA, 0xAA, 0xFF});
        widget_set_margin(label_get_base(detail), 0, 0, 2, 0);
        Image* missing = image_alloc(back);
        widget_set_align(image_get_base(missing), AlignTopRight);
        EXPECT_FALSE(image_set_source(missing, "/ext/apps_assets/shared/images/missing.image"));
        settled(gui, "modules_failure_screens_and_missing_files");
    });
}
