#include "gui_theme_i.h"

#include "core/check.h"
#include "lvgl_addons/themes/lv_theme_back.h"
#include "lvgl_addons/themes/lv_theme_front.h"
#include "widget_class.h"

lv_theme_t* gui_theme_alloc(lv_display_t* disp, GuiDisplayId display) {
    // The classes of the GUI's own that the themes tell apart; the label and progress-bar modules are not
    // part of the image yet.
    const LvThemeClasses classes = {
        .widget = &widget_lvgl_class,
        .label = nullptr,
        .progress_bar = nullptr,
        .progress_bar_fill = nullptr,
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
