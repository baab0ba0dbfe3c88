#pragma once
// The back display's theme (160 x 80 grey OLED): texts 0xAAAAAA on black, white when focused, a rounded
// progress bar, and the styles of the menu, dialog, list, title-card and QR-card modules.
//
// The record is the graphics layer's theme followed by its styles. Its fonts come from the font registry
// when it is created and are kept for ever, as is the theme: small regular 5, normal regular 9, large
// bold 10; the dialog texts regular 7 and the title card's label regular 14. Bold 10 and regular 14 are
// not built in: without their files on the card they are the registry's default font.

#include "lv_theme_classes.h"
#include "lvgl.h"

typedef struct LvThemeBack LvThemeBack;

#define LV_THEME_BACK_PATH_BOLD_10 "/ext/apps_assets/shared/fonts/vesk_bold_10.font"
#define LV_THEME_BACK_PATH_REGULAR_14 "/ext/apps_assets/shared/fonts/vesk_regular_14.font"

// The theme for `disp`, which the caller sets as the display's theme. Waits for the font registry.
// `classes` is copied; `disp` and `classes` must not be null (the system stops otherwise).
lv_theme_t* lv_theme_back_alloc(lv_display_t* disp, const LvThemeClasses* classes);
