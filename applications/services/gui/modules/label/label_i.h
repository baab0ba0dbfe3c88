#pragma once
// The label's record (its class is in the public header).

#include "font_registry.h"
#include "label.h"
#include "widget_class.h"

#include "core/zeli_string.h"

struct Label {
    Widget base;
    lv_obj_t* label;  // the inner text object; it shows `text`'s buffer without a copy of its own
    ZeliString* text; // owned
    FontRegistry* font_registry;
    const lv_font_t* loaded_font;         // taken from the registry; null until a font is set
    lv_anim_t long_content_anim_template; // the inner text's scrolling: no delays, repeating for ever
};
