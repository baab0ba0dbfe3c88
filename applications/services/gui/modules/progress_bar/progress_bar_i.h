#pragma once
// The progress bar's record (its classes are in the public header).

#include "progress_bar.h"
#include "widget_class.h"

struct ProgressBar {
    Widget base;
    lv_obj_t* bar; // the fill child
};
