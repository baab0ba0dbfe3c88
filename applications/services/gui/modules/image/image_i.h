#pragma once
// The image's record and class.

#include "image.h"
#include "widget_class.h"

struct Image {
    Widget base;
    lv_obj_t* image;                // the inner picture object
    lv_image_dsc_t* raw_source_dsc; // a descriptor the module made, or null
    uint8_t* raw_source_buffer;     // its pixels, or null
};

// Class "widget-image": base the widget, content x content by default.
extern const lv_obj_class_t image_lvgl_class;
