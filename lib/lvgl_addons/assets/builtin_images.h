#pragma once
// The icons compiled into the image (indexed colour with an ARGB palette): the install chip and the error
// sign of the back display, the error disc of the front display, and the crossed square shown in place of a
// picture that cannot be loaded. builtin_images.cpp is written by tools/image_assets.

#include "lvgl.h"

extern const lv_image_dsc_t I_install_back_12x12;
extern const lv_image_dsc_t I_error_back_11x11;
extern const lv_image_dsc_t I_error_front_8x8;
extern const lv_image_dsc_t I_load_error_9x9;
