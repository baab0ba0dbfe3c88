#pragma once
// Where a display gets its theme. The themes of the two panels are their own module; until it is part of
// the image the displays have none (objects keep the graphics layer's default styles, and widgets take
// only what their classes and applications set).

#include "gui_ids.h"
#include "lvgl.h"

// The theme for `display` (created for `disp`), or null for none.
lv_theme_t* gui_theme_alloc(lv_display_t* disp, GuiDisplayId display);
