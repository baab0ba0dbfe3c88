// The GUI's displays with their themes: what a new object looks like on each (the label and progress-bar
// modules among them), and a text drawn in the back theme's grey.

#include "gui_run.h"
#include "label_i.h"
#include "lvgl_private.h"
#include "progress_bar_i.h"
#include "widget_class.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

Widget* main_root(Gui* gui, GuiDisplayId id) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), id);
}

bool same(lv_color_t c, uint32_t rgb) {
    return lv_color_eq(c, lv_color_hex(rgb));
}

} // namespace

TEST(GuiTheme, EachDisplayHasItsTheme) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        lv_obj_t* back_screen = lv_display_get_screen_active(gui->displays[GuiDisplayIdBack].lv_display);
        lv_obj_t* front_screen = lv_display_get_screen_active(gui->displays[GuiDisplayIdFront].lv_display);
        for(lv_obj_t* screen : {back_screen, front_screen}) {
            EXPECT_EQ(lv_obj_get_style_bg_opa(screen, LV_PART_MAIN), LV_OPA_COVER);
            EXPECT_TRUE(same(lv_obj_get_style_bg_color(screen, LV_PART_MAIN), 0x000000));
        }
        // The back main root is a plain object: the back theme's normal text.
        lv_obj_t* back_root = &main_root(gui, GuiDisplayIdBack)->base;
        EXPECT_TRUE(same(lv_obj_get_style_text_color(back_root, LV_PART_MAIN), 0xAAAAAA));
        Widget* front = widget_alloc(main_root(gui, GuiDisplayIdFront));
        EXPECT_TRUE(same(lv_obj_get_style_text_color(&front->base, LV_PART_MAIN), 0x666666));
        EXPECT_EQ(lv_obj_get_style_length(&front->base, LV_PART_SCROLLBAR), 3);
        Widget* back = widget_alloc(main_root(gui, GuiDisplayIdBack));
        EXPECT_EQ(lv_obj_get_style_length(&back->base, LV_PART_SCROLLBAR), 5);
        widget_free(front);
        widget_free(back);
        gui_unlock(gui);
    });
}

// A text in a plain widget on the back display, drawn: its fully covered pixels are 0xAAAAAA's grey.
TEST(GuiTheme, ABackTextIsDrawnInTheNormalGrey) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        Widget* widget = widget_alloc(main_root(gui, GuiDisplayIdBack));
        lv_obj_t* label = lv_label_create(&widget->base);
        lv_label_set_text(label, "HI");
        gui_unlock(gui);
        gui_settle();
        gui_lock(gui);
        const uint8_t* frame = gui->displays[GuiDisplayIdBack].draw_buffer;
        const uint8_t brightest = *std::max_element(frame, frame + 160 * 80);
        EXPECT_EQ(brightest, lv_color_luminance(lv_color_hex(0xAAAAAA)));
        EXPECT_EQ(brightest, 170);
        widget_free(widget);
        gui_unlock(gui);
    });
}

// The modules' classes reach the themes: a label is white on both displays, inner text and all, and the
// progress bar and its fill have each display's look.
TEST(GuiTheme, TheLabelAndProgressBarModulesGetTheirStyles) {
    gui_run_clean([](Gui* gui) {
        struct Case {
            GuiDisplayId id;
            uint32_t track_rgb;
            lv_opa_t track_opa;
            int32_t radius;
        };
        // The back track keeps the default background colour, white.
        const Case cases[] = {{GuiDisplayIdFront, 0x333333, LV_OPA_COVER, 0},
                              {GuiDisplayIdBack, 0xFFFFFF, 51, 3}};
        gui_lock(gui);
        for(const Case& c : cases) {
            SCOPED_TRACE(c.id);
            Label* label = label_alloc(main_root(gui, c.id));
            label_set_text(label, "50%");
            EXPECT_TRUE(same(lv_obj_get_style_text_color(&label->base.base, LV_PART_MAIN), 0xFFFFFF));
            EXPECT_TRUE(same(lv_obj_get_style_text_color(label->label, LV_PART_MAIN), 0xFFFFFF));
            ProgressBar* bar = progress_bar_alloc(main_root(gui, c.id));
            lv_obj_t* track = &bar->base.base;
            EXPECT_TRUE(same(lv_obj_get_style_bg_color(track, LV_PART_MAIN), c.track_rgb));
            EXPECT_EQ(lv_obj_get_style_bg_opa(track, LV_PART_MAIN), c.track_opa);
            EXPECT_EQ(lv_obj_get_style_radius(track, LV_PART_MAIN), c.radius);
            EXPECT_EQ(lv_obj_get_style_bg_opa(bar->bar, LV_PART_MAIN), LV_OPA_COVER);
            EXPECT_EQ(lv_obj_get_style_radius(bar->bar, LV_PART_MAIN), c.radius);
            progress_bar_free(bar);
            label_free(label);
        }
        gui_unlock(gui);
    });
}
