#pragma once
// Themes: a display's theme adds styles to every object created on it, before the object's constructors
// run. A theme with a parent applies the parent's styles first, then its own (its own win).

#include "../core/lv_obj.h"

typedef struct _lv_theme_t lv_theme_t;
typedef struct _lv_display_t lv_display_t;
typedef struct _lv_font_t lv_font_t;

typedef void (*lv_theme_apply_cb_t)(lv_theme_t* th, lv_obj_t* obj);

struct _lv_theme_t {
    lv_theme_apply_cb_t apply_cb;
    lv_theme_t* parent;
    void* user_data;
    lv_display_t* disp;
    const lv_font_t* font_small;
    const lv_font_t* font_normal;
    const lv_font_t* font_large;
    uint32_t flags;
};

// The theme of the object's display; null without one.
lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj);
// Removes every style of `obj` and applies its display's theme to it and to its descendants.
void lv_theme_apply(lv_obj_t* obj);
void lv_theme_set_parent(lv_theme_t* th, lv_theme_t* parent);
void lv_theme_set_apply_cb(lv_theme_t* th, lv_theme_apply_cb_t apply_cb);
// The fonts of the object's display's theme; null without a theme.
const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj);
