#pragma once
// The fonts compiled into the image: one family at three sizes, 1 bit per pixel, no kerning, all with the
// same 237 letters (printable ASCII without the grave accent, Latin-1 signs, Cyrillic, typographic
// punctuation, super- and subscript digits, currency, arrows and mathematical signs). They serve the texts
// of the update screens without any file (see the font registry). The sources are written by
// tools/builtin_fonts.
//
//   lv_font_vesk_regular_5   line height 9, base line 2   (the front display's texts)
//   lv_font_vesk_regular_7   line height 11, base line 2  (the back display's detail text)
//   lv_font_vesk_regular_9   line height 13, base line 2  (the back display's headlines)

#include "lvgl.h"

extern const lv_font_t lv_font_vesk_regular_5;
extern const lv_font_t lv_font_vesk_regular_7;
extern const lv_font_t lv_font_vesk_regular_9;
