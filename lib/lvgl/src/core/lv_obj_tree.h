#pragma once
// The object tree: every object has one parent, except the screens and layers of a display.

#include "lv_obj.h"

typedef struct _lv_display_t lv_display_t;

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
// The child at `idx`; a negative index counts from the end (-1 is the last child). Null when out of range.
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx);
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
// The object's position among its parent's children; -1 for an object without parent.
int32_t lv_obj_get_index(const lv_obj_t* obj);
// Moves `obj` to position `index` among its siblings (a negative index counts from the end: -1 is the
// last place, the foreground); an index past the end is the last place.
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index);
void lv_obj_move_foreground(lv_obj_t* obj);
void lv_obj_move_background(lv_obj_t* obj);
// The screen or layer the object is on (itself for a screen).
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);
