#pragma once
// The flex box's record and class.

#include "flex_box.h"
#include "widget_class.h"

struct FlexBox {
    Widget base; // nothing of its own beyond the widget
};

// Class "widget-flex-box": base the widget, content x content by default.
extern const lv_obj_class_t flex_box_lvgl_class;
