#pragma once
// The geometry of rounded rectangles and the colours along a gradient (inside the library only).
//
// Corner anti-aliasing. The radius is clamped to min(width, height) / 2 (integer division), so a
// rectangle 5 pixels high has corners of radius 2 at most, and one a pixel wide has none. A pixel in a
// corner's r x r square, i columns and j rows from the nearest vertical and horizontal edges, has its
// centre at distance d = sqrt((r - i - 1/2)^2 + (r - j - 1/2)^2) from the corner circle's centre; its
// coverage ramps over one pixel centred on the circle:
//     coverage = clamp(floor(255 * (r + 1/2 - d)), 0, 255)
// computed in integers with d rounded down to 1/512 pixel: in half-pixel units D = 2(r - i) - 1 and
// E = 2(r - j) - 1, t = 2r + 1, s = floor(256 * sqrt(D^2 + E^2)), coverage = 255 * (256 t - s) / 512;
// D^2 + E^2 >= t^2 gives 0 and D^2 + E^2 <= (t - 2)^2 gives 255 exactly. Radius 3: the corner pixel has
// 0, its neighbours along the edges 149, the next ones 242, the pixel diagonally inside 255. Rounding d
// down can give one more than the exact distance would: radius 4, i = 3, j = 0 is 246, not 245.
//
// Gradients, without dithering. Along a gradient of n pixels (the rectangle's width for a horizontal
// one, its height for a vertical one, before any clipping) stop k lies at pixel
// p_k = (frac_k * (n - 1) + 127) / 255; a later stop before an earlier one is moved onto it. Pixel i
// takes stop 0's colour and opacity up to p_0, stop 1's from p_1 on, and between them each channel and
// the opacity are v = (v_0 * (p_1 - i) + v_1 * (i - p_0) + (p_1 - p_0) / 2) / (p_1 - p_0). With fracs 0
// and 255 the first pixel is exactly stop 0, the last exactly stop 1.

#include "../lv_grad.h"
#include "lv_draw_sw_private.h"

namespace lv_draw_sw {

int32_t clamp_radius(const lv_area_t* area, int32_t radius);

// The coverage of pixel (x, y) by `area` with corners of the (clamped) radius `r`: 0 outside.
uint8_t rounded_coverage(const lv_area_t* area, int32_t r, int32_t x, int32_t y);

struct GradientColor {
    lv_color_t color;
    lv_opa_t opa;
};

// The colour and opacity of pixel `i` of a gradient `n` pixels long between `first` and `second`.
GradientColor gradient_at(const lv_gradient_stop_t* first, const lv_gradient_stop_t* second, int32_t n,
                          int32_t i);

} // namespace lv_draw_sw
