#pragma once
// The front display's theme (72 x 16 colour LED matrix): grey texts on black, white when focused, the
// progress bar's green gradient, and the styles of the menu, dialog, list and title-card modules.
//
// The record is the graphics layer's theme followed by its styles; its fonts (small, normal: regular 5;
// large: regular 7) come from the font registry when it is created and are kept for ever, as is the theme.

#include "lv_theme_classes.h"
#include "lvgl.h"

typedef struct LvThemeFront LvThemeFront;

// The theme for `disp`, which the caller sets as the display's theme. Waits for the font registry.
// `classes` is copied; `disp` and `classes` must not be null (the system stops otherwise).
lv_theme_t* lv_theme_front_alloc(lv_display_t* disp, const LvThemeClasses* classes);
