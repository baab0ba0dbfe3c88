#pragma once
// The classes a display's theme tells apart beyond the graphics layer's own. They belong to the GUI and
// its modules, which are built on top of the themes' users, so the GUI hands them in when it creates a
// theme instead of the themes naming them: the themes know only the graphics layer.

#include "lvgl.h"

typedef struct {
    // The widget base: it and every subclass get the scrollbar style; an object of exactly this class is
    // a plain widget.
    const lv_obj_class_t* widget;
    // The label and progress-bar modules, and the progress bar's fill (a plain object of a class of its
    // own inside the bar); null while the image has none (no object then matches).
    const lv_obj_class_t* label;
    const lv_obj_class_t* progress_bar;
    const lv_obj_class_t* progress_bar_fill;
} LvThemeClasses;
