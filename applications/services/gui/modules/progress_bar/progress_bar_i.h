#pragma once
// The progress bar's record and classes.

#include "progress_bar.h"
#include "widget_class.h"

struct ProgressBar {
    Widget base;
    lv_obj_t* bar; // the fill child
};

// Class "widget-progress-bar": base the widget, 100 % x 100 % by default.
extern const lv_obj_class_t progress_bar_lvgl_class;
// Class "widget-progress-bar-fill": base the plain object, 0 % x 100 % by default.
extern const lv_obj_class_t progress_bar_fill_lvgl_class;
