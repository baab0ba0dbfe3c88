#pragma once
// One row of an image in any of the decoder's colour formats turned into ARGB8888. Used by the decoder.

#include "lv_image_dsc.h"

// `row` holds the row's bytes (at least the row size), `palette` the 2^bpp colours of an indexed format
// (stored blue, green, red, alpha, as lv_color32_t; ignored by the other formats). Writes `w` pixels:
// - I1/I2/I4/I8: the palette entry; the first pixel is in the most significant bits of the first byte.
// - L8: grey (l, l, l), opaque. AL88: bytes l, a: grey (l, l, l) with alpha a.
// - RGB888: bytes b, g, r, opaque. ARGB8888: bytes b, g, r, a as they are.
// - A8: black with alpha a. The image carries no colour of its own: the drawing code gives it the image
//   recolour, and black is what the library draws an alpha-only image in when no recolour is set.
void lv_image_pixels_to_argb8888(lv_color_format_t cf, const uint8_t* row, const uint8_t* palette, uint32_t w,
                                 lv_color32_t* out);
