#pragma once
// ProgressBar: a widget filling its parent (100 % x 100 % by default) with a fill child from its left
// edge, as wide as the bar's value in percent of the bar's content width. Its look (track, fill colour,
// corners) comes from the display's theme.
//
// Every call takes a non-null bar and runs under the GUI lock.

#include "widget.h"

#include <stdint.h>

typedef struct ProgressBar ProgressBar;
typedef struct _lv_obj_class_t lv_obj_class_t;

// The graphics layer's classes of the bar and of its fill, by which the displays' themes tell them apart.
// Class "widget-progress-bar": base the widget, 100 % x 100 % by default.
extern const lv_obj_class_t progress_bar_lvgl_class;
// Class "widget-progress-bar-fill": base the plain object, 0 % x 100 % by default.
extern const lv_obj_class_t progress_bar_fill_lvgl_class;

// A bar at 0 % as the last child of `parent` (non-null).
ProgressBar* progress_bar_alloc(Widget* parent);
// Deletes the bar.
void progress_bar_free(ProgressBar* bar);
Widget* progress_bar_get_base(ProgressBar* bar);

// The fill becomes `value` percent of the bar, taken within 0 to 100 (a value below shows an empty bar,
// one above a full bar).
void progress_bar_set_value(ProgressBar* bar, int32_t value);
