#pragma once
// The object's record, for the classes built on the base object (a widget's record starts with it).
// Users go through the functions of lv_obj.h.

#include "../misc/lv_area.h"
#include "../misc/lv_event.h"
#include "lv_obj.h"

typedef struct _lv_display_t lv_display_t;
typedef struct _lv_style_t lv_style_t;

// One style of an object with the part and state it applies to. Local styles (the object's own
// lv_obj_set_style_* values, one style per selector) come first, then the added styles, the latest first:
// the order of precedence.
typedef struct {
    lv_style_t* style;
    uint32_t selector : 24;
    uint32_t is_local : 1;
} lv_obj_style_t;

struct _lv_obj_t {
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    lv_obj_t** children;
    lv_display_t* display; // set on screens and layers; other objects find it through their parents
    void* user_data;
    lv_event_list_t event_list;
    lv_obj_style_t* styles;
    lv_area_t coords;      // absolute, both corners inside; computed by the layout
    int32_t ext_draw_size; // how far the outline reaches out of `coords` (0 without one)
    lv_point_t scroll;     // how far the content is scrolled: x to the left, y up (lv_obj_scroll.h)
    uint32_t child_cnt;
    uint32_t flags;
    uint16_t state;
    uint16_t style_cnt;
    uint8_t scrollbar_mode : 2;
    uint8_t layout_inv : 1; // on a screen or layer: its tree needs a layout pass
    uint8_t is_deleting : 1;
    uint8_t is_constructed : 1; // the creation finished (styles refresh from then on)
};
