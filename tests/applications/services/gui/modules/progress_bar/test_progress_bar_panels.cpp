// A 60-pixel progress bar in a running GUI on both displays, as the panels show it: the LED matrix's PWM
// values and the OLED's 4-bit grey levels. At 50 % the fill is 30 pixels; a negative value shows no fill.

#include "gui_run.h"
#include "led_matrix_model.h"
#include "progress_bar_i.h"
#include "ssd1320_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A 60 x 4 bar at (x, y) of the display's main layer with a plain white square fill and no track (the
// theme's track and rounded corners hidden: what shows is the fill's width).
ProgressBar* bar_on(Gui* gui, GuiDisplayId id, int32_t x, int32_t y) {
    ProgressBar* bar = progress_bar_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), id));
    widget_set_size(progress_bar_get_base(bar), 60, 4);
    widget_set_pos(progress_bar_get_base(bar), x, y);
    lv_obj_set_style_bg_opa(&bar->base.base, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(bar->bar, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(bar->bar, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_dir(bar->bar, LV_GRAD_DIR_NONE, LV_PART_MAIN);
    lv_obj_set_style_radius(bar->bar, 0, LV_PART_MAIN);
    return bar;
}

// Row `y` of columns [x0, x0 + 62) as text: '#' lit, '.' dark.
std::string matrix_row(int32_t x0, int32_t y) {
    std::string row;
    for(int32_t x = x0; x < x0 + 62; x++) {
        row += led_matrix_model_pwm(x, y, 0) > 0 ? '#' : '.';
    }
    return row;
}

std::string oled_row(int32_t x0, int32_t y) {
    std::string row;
    for(int32_t x = x0; x < x0 + 62; x++) {
        const int grey = ssd1320_model_grey4(x, y);
        row += grey == 15 ? '#' : (grey == 0 ? '.' : '?');
    }
    return row;
}

void settle_panels() {
    gui_settle();
    zeli_delay_ms(2 * (uint32_t)(SSD1320_MODEL_FRAME_NS / 1000000) + 1);
}

} // namespace

TEST(ProgressBarPanels, HalfShowsThirtyPixelsAndANegativeValueNone) {
    gui_run_clean([](Gui* gui) {
        gui_lock(gui);
        ProgressBar* front = bar_on(gui, GuiDisplayIdFront, 6, 6);
        ProgressBar* back = bar_on(gui, GuiDisplayIdBack, 10, 10);
        progress_bar_set_value(front, 50);
        progress_bar_set_value(back, 50);
        gui_unlock(gui);
        settle_panels();
        // One dark column either side of the bar's 60 pixels.
        const std::string half = "." + std::string(30, '#') + std::string(31, '.');
        for(int32_t y = 6; y < 10; y++) {
            EXPECT_EQ(matrix_row(5, y), half) << "matrix row " << y;
        }
        EXPECT_EQ(matrix_row(5, 5), std::string(62, '.'));
        for(int32_t y = 10; y < 14; y++) {
            EXPECT_EQ(oled_row(9, y), half) << "oled row " << y;
        }
        EXPECT_EQ(oled_row(9, 14), std::string(62, '.'));

        gui_lock(gui);
        progress_bar_set_value(front, -40);
        progress_bar_set_value(back, -40);
        gui_unlock(gui);
        settle_panels();
        EXPECT_EQ(matrix_row(5, 7), std::string(62, '.'));
        EXPECT_EQ(oled_row(9, 11), std::string(62, '.'));
    });
}
