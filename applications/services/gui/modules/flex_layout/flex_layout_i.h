#pragma once
// The flex layout's record and class.

#include "flex_layout.h"
#include "widget_class.h"

struct FlexLayout {
    Widget base; // nothing of its own beyond the widget
};

// Class "widget-flex-layout": base the widget, 100 % x 100 % by default.
extern const lv_obj_class_t flex_layout_lvgl_class;
