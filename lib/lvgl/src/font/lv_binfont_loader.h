#pragma once
// Fonts from the binary files the font converter writes (--format bin), read through the file drivers.

#include "lv_font.h"

// The font in the file at `path`, everything it needs allocated with lv_malloc; null (with a warning in the
// log) when the file cannot be read or is not a well-formed font.
lv_font_t* lv_binfont_create(const char* path);
// Frees a font of lv_binfont_create; null is ignored.
void lv_binfont_destroy(lv_font_t* font);
