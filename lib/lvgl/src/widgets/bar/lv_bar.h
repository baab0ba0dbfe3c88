#pragma once
// The bar widget's class ("bar"), as an identity only: a theme tells a bar apart from other objects by
// its class and styles its two parts, LV_PART_MAIN (the background) and LV_PART_INDICATOR (the filled
// part). This bar has no value, range or indicator drawing of its own: nothing here uses one, so only the
// class and its creation exist. It draws as a plain object (its main part).

#include "../../core/lv_obj.h"

extern const lv_obj_class_t lv_bar_class;

// A bar of the library's default size, 260 x 13 (two inches by a tenth of an inch at 130 dots per inch).
lv_obj_t* lv_bar_create(lv_obj_t* parent);
