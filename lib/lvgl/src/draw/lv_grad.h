#pragma once
// Background gradients: two stops, each with a colour, an opacity and a position.

#include "../misc/lv_color.h"

#define LV_GRADIENT_MAX_STOPS 2

typedef enum {
    LV_GRAD_DIR_NONE = 0, // no gradient: the plain background colour
    LV_GRAD_DIR_VER = 1,  // top to bottom
    LV_GRAD_DIR_HOR = 2,  // left to right
} lv_grad_dir_t;

typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    uint8_t frac; // the stop's position along the gradient: 0 = first pixel, 255 = last pixel
} lv_gradient_stop_t;

typedef struct {
    lv_gradient_stop_t stops[LV_GRADIENT_MAX_STOPS];
    uint8_t stops_count; // a gradient is drawn only with 2 stops; otherwise the plain colour is
    lv_grad_dir_t dir;
} lv_grad_dsc_t;
