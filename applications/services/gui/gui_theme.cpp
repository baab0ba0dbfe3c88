#include "gui_theme_i.h"

#include "core/check.h"
#include "label.h"
#include "lvgl_addons/themes/lv_theme_back.h"
#include "lvgl_addons/themes/lv_theme_front.h"
#include "progress_bar.h"
#include "widget_class.h"

lv_theme_t* gui_theme_alloc(lv_display_t* disp, GuiDisplayId display) {
    // The classes of the GUI's own that the themes tell apart.
    const LvThemeClasses classes = {
        .widget = &widget_lvgl_class,
        .label = &label_lvgl_class,
        .progress_bar = &progress_bar_lvgl_class,
        .progress_bar_fill = &progress_bar_fill_lvgl_class,
    };
    switch(display) {
        case GuiDisplayIdFront:
            return lv_theme_front_alloc(disp, &classes);
        case GuiDisplayIdBack:
            return lv_theme_back_alloc(disp, &classes);
        default:
            zeli_check(false); // no such display
            return nullptr;
    }
}
