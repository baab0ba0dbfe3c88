#pragma once
// Blending into a layer's buffer. These are the rules every draw follows, so that the pixels a screen
// shows can be computed by hand:
//
//   Opacities combine as  mix(a, b) = (a * b + 127) / 255  (rounded to nearest; 255 keeps the other one,
//   0 gives 0). A pixel's opacity is mix(draw opacity, coverage), where coverage is 255 inside a shape,
//   the mask's value for a glyph, the anti-aliasing value at a rounded corner and the alpha of an image
//   pixel.
//
//   A colour channel is blended as  (fg * a + bg * (255 - a) + 127) / 255  where a is the pixel's
//   opacity; but a pixel whose opacity is at most LV_OPA_MIN (2) is left as it is, and one whose opacity
//   is at least LV_OPA_MAX (253) takes the colour unblended.
//
//   L8 buffers: the colour is turned to grey first, lv_color_luminance(c) = (77 r + 150 g + 29 b) >> 8,
//   and that grey is blended with the buffer's byte by the same rule. (Blending in RGB and converting
//   after would give other values: pure green at 51 over black is 30 here, not 29.)
//
// The functions below are what the text and image draws build on. Their areas are in display
// coordinates; they write only inside the layer's clip area and buffer area.

#include "../lv_draw.h"

// mix(a, b) above.
lv_opa_t lv_draw_sw_opa_mix(lv_opa_t a, lv_opa_t b);
// One channel blended by the formula above, without the LV_OPA_MIN / LV_OPA_MAX thresholds.
uint8_t lv_draw_sw_channel_mix(uint8_t fg, uint8_t bg, lv_opa_t a);

// A glyph's stored coverage value `v` of `bpp` bits (1..8) as 0..255: (v * 255 + m / 2) / m with
// m = 2^bpp - 1, so that the largest value is 255 and 0 stays 0. 1-bit glyphs therefore give 0 or 255
// only: they are drawn without anti-aliasing, each set pixel in the plain colour at the draw's opacity.
uint8_t lv_draw_sw_coverage_from_bpp(uint8_t v, uint8_t bpp);

// Fills `area` with `color` at `opa`.
void lv_draw_sw_blend_color(lv_layer_t* layer, const lv_area_t* area, lv_color_t color, lv_opa_t opa);

// Blends `color` at `opa` through an 8-bit coverage mask (0 = nothing, 255 = full) covering `mask_area`:
// the mask's byte for pixel (x, y) is mask[(y - mask_area->y1) * mask_stride + (x - mask_area->x1)].
// Each pixel's opacity is mix(opa, mask value). Glyphs come here with their coverage scaled by
// lv_draw_sw_coverage_from_bpp; an A8 image is such a mask too, in its recolour.
void lv_draw_sw_blend_mask(lv_layer_t* layer, const lv_area_t* mask_area, const uint8_t* mask,
                           uint32_t mask_stride, lv_color_t color, lv_opa_t opa);

// Blends ARGB8888 rows covering `image_area`: the pixel for (x, y) is at byte
// (y - image_area->y1) * row_stride + 4 * (x - image_area->x1) from `pixels`.
// With recolor_opa above LV_OPA_MIN each pixel's colour is first mixed towards `recolor` channel by
// channel by the blend formula at recolor_opa (in RGB, before an L8 conversion); its alpha is kept.
// Each pixel's opacity is then mix(opa, its alpha).
void lv_draw_sw_blend_image(lv_layer_t* layer, const lv_area_t* image_area, const lv_color32_t* pixels,
                            uint32_t row_stride, lv_opa_t opa, lv_color_t recolor, lv_opa_t recolor_opa);
