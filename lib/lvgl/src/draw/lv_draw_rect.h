#pragma once
// Rectangles: a background (plain colour or a two-stop gradient) with rounded, anti-aliased corners,
// and an outline around it. Borders, shadows and background images are not part of this library.
// The exact rules: blending and opacities in sw/lv_draw_sw_blend.h, corner coverage and gradient
// interpolation in sw/lv_draw_sw_shape.h.

#include "lv_draw.h"
#include "lv_grad.h"

// A radius larger than any rectangle: the corners become half circles.
#define LV_RADIUS_CIRCLE 0x7FFF

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius; // clamped to min(width, height) / 2 (integer halves) of the rectangle
    lv_opa_t opa;   // the whole rectangle's opacity, combined with each part's own
    lv_color_t bg_color;
    lv_opa_t bg_opa;
    lv_grad_dsc_t bg_grad; // used instead of bg_color when its dir is not NONE and it has 2 stops
    lv_color_t outline_color;
    int32_t outline_width; // 0: no outline
    int32_t outline_pad;   // the gap between the rectangle and its outline
    lv_opa_t outline_opa;
} lv_draw_rect_dsc_t;

// Defaults: radius 0, opa, bg_opa and outline_opa LV_OPA_COVER, background white, no gradient (stops
// white at 0 and black at 255, both opaque, stops_count 2, dir NONE), outline black of width 0, pad 0.
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);

// Draws the background over `coords` and then the outline, into `layer` at once (there is no queue of
// draw tasks: the buffer holds the result when this returns).
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
