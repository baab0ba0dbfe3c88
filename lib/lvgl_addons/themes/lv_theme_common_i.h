#pragma once
// What the two themes share: the record's set-up, their fonts from the font registry, and the rules of
// the apply callback that do not depend on the display.

#include "lv_theme_classes.h"
#include "lvgl.h"

// Where a new object stands for a theme, in the order the rules are tried.
typedef enum {
    LvThemeKindScreen,          // no parent
    LvThemeKindObj,             // a plain graphics-layer object
    LvThemeKindBar,             // the graphics layer's bar
    LvThemeKindWidget,          // a plain widget
    LvThemeKindLabel,           // the label module
    LvThemeKindProgressBar,     // the progress-bar module
    LvThemeKindProgressBarFill, // the progress bar's fill
    LvThemeKindNone,            // anything else: no theme style of its own
} LvThemeKind;

// Fills the graphics layer's part of a theme record. The classes are checked (non-null, with a widget
// class) and copied to `classes_copy`.
void lv_theme_common_init(lv_theme_t* theme, lv_display_t* disp, lv_theme_apply_cb_t apply_cb,
                          const LvThemeClasses* classes, LvThemeClasses* classes_copy);
// The font for `path` from the font registry (waiting for the registry), taken for ever.
const lv_font_t* lv_theme_common_load_font(const char* path);
// Whether `obj` is a widget of any kind (the widget class or a subclass of it).
bool lv_theme_common_is_widget(const LvThemeClasses* classes, const lv_obj_t* obj);
// What the rules make of `obj`: by its parent first, then by its exact class.
LvThemeKind lv_theme_common_kind(const LvThemeClasses* classes, const lv_obj_t* obj);

// The styles the apply rules hand out, the same rules on both displays.
typedef struct {
    lv_style_t* screen;
    lv_style_t* normal;
    lv_style_t* focused;
    lv_style_t* scrollbar;
    lv_style_t* progress_bar;
    lv_style_t* progress_bar_fill;
} LvThemeApplyStyles;

// The apply rules: any widget gets the scrollbar style on its scrollbar part; then by kind a screen its
// own, a plain object or widget the normal text, the bar normal with a focused indicator, the label module
// the focused text (white unless it sets a colour of its own), the progress bar and its fill theirs.
void lv_theme_common_apply(const LvThemeClasses* classes, const LvThemeApplyStyles* styles, lv_obj_t* obj);
