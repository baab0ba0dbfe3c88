#pragma once
// The graphics layer's log lines into the system log, under the tag "Gui".

#include "lvgl.h"

// The layer's print callback: the text without the line feed the layer ends its lines with (a text
// without one is kept whole), at the system level of the layer's: info, warn and error as they are,
// trace and user as debug.
void gui_log_print(lv_log_level_t level, const char* text);
