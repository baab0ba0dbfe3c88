#pragma once
// Drawing an image source (a descriptor or a ".image" path, see lv_image_decoder.h) into a layer.
//
// The image is decoded row by row and each row blended with lv_draw_sw_blend_image (the rules of
// sw/lv_draw_sw_blend.h): each pixel's opacity is mix(opa, its alpha), its colour first mixed towards
// `recolor` at `recolor_opa` (alpha kept). An alpha-only image (A8) carries no colour: it is drawn in
// `recolor` itself, whatever `recolor_opa` says, so that with the default recolour it is black.
// There is no scaling, rotation or tiling: the image keeps its size.

#include "lv_draw.h"

typedef struct {
    lv_draw_dsc_base_t base;
    const void* src;
    lv_opa_t opa;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
} lv_draw_image_dsc_t;

// Defaults: no source, opa LV_OPA_COVER, recolour black at LV_OPA_TRANSP.
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);

// Draws the image with its top-left pixel at (coords->x1, coords->y1), into `layer` at once. Only the
// pixels inside `coords`, the layer's clip area and its buffer are written (a smaller `coords` crops the
// image). A source the decoder refuses draws nothing (the decoder logs why).
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
