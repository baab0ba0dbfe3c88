#pragma once
// The front theme's record: the graphics layer's theme, then the styles in the order the modules were
// designed with, then what the apply callback needs.

#include "lv_theme_front.h"

struct LvThemeFront {
    lv_theme_t theme; // first: the record is the display's theme
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t disabled;
    lv_style_t transparent;
    lv_style_t transparent_all;
    lv_style_t scrollbar;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_icon_animated;
    lv_style_t menu_sublabel;
    lv_style_t menu_arrow;
    lv_style_t submenu;
    lv_style_t submenu_item;
    lv_style_t submenu_cursor;
    lv_style_t dialog;
    lv_style_t dialog_text;
    lv_style_t var_item;
    lv_style_t var_item_editor;
    lv_style_t margin_right;
    lv_style_t title_card;
    lv_style_t progress_bar;
    lv_style_t progress_bar_fill;
    LvThemeClasses classes;
};
