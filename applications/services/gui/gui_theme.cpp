#include "gui_theme_i.h"

lv_theme_t* gui_theme_alloc(lv_display_t* disp, GuiDisplayId display) {
    LV_UNUSED(disp);
    LV_UNUSED(display);
    return nullptr;
}
