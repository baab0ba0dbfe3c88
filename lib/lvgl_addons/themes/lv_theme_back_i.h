#pragma once
// The back theme's record: the graphics layer's theme, then the styles in the order the modules were
// designed with, then what the apply callback needs.

#include "lv_theme_back.h"

struct LvThemeBack {
    lv_theme_t theme; // first: the record is the display's theme
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t disabled;
    lv_style_t inverted;
    lv_style_t transparent;
    lv_style_t scrollbar;
    lv_style_t menu;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_arrow;
    lv_style_t submenu_item;
    lv_style_t submenu_cursor;
    lv_style_t var_item;
    lv_style_t var_item_editor;
    lv_style_t dialog;
    lv_style_t dialog_text_main;
    lv_style_t dialog_text_sub;
    lv_style_t dialog_cursor;
    lv_style_t dialog_option;
    lv_style_t title_card_label;
    lv_style_t title_card_container;
    lv_style_t progress_bar;
    lv_style_t progress_bar_fill;
    lv_style_t qr_code_card;
    LvThemeClasses classes;
    const lv_font_t* font_dialog;     // regular 7
    const lv_font_t* font_title_card; // regular 14
};
