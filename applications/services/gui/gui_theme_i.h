#pragma once
// Where a display gets its theme: the front and back themes, told the GUI's own classes.

#include "gui_ids.h"
#include "lvgl.h"

// The theme for `display` (created for `disp`). Waits for the font registry.
lv_theme_t* gui_theme_alloc(lv_display_t* disp, GuiDisplayId display);
