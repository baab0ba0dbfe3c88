#pragma once
// Layout engines: an object whose `layout` style names a registered engine has its children placed by
// that engine (those that are not HIDDEN, IGNORE_LAYOUT or FLOATING); the others keep their alignment.
// The layout pass calls the engine for a parent after the parent's own box is known and before it lays
// out the children's children; it then sends LV_EVENT_LAYOUT_CHANGED to the parent. When the parent is
// sized by its content, the pass asks the engine for the size its children need instead of measuring
// their positions.

#include "../core/lv_obj.h"
#include "../misc/lv_style.h"

typedef struct {
    // Places the engine's children of `obj` with lv_layout_place_child.
    void (*update_cb)(lv_obj_t* obj, void* user_data);
    // The size (without paddings) the engine's children of `obj` need, for a parent sized by its
    // content; the parent's width is already in its coordinates when the height is asked for.
    void (*content_size_cb)(lv_obj_t* obj, lv_point_t* size, void* user_data);
    void* user_data;
} lv_layout_engine_t;

#define LV_LAYOUT_MAX 4

// Installs `engine` (kept by the caller) for the layout id `layout` (LV_LAYOUT_FLEX, ...); null removes it.
void lv_layout_set_engine(uint32_t layout, const lv_layout_engine_t* engine);
const lv_layout_engine_t* lv_layout_get_engine(uint32_t layout);

// For engines: the size `child` takes in its parent by its own styles (percentages of the parent's content
// area, its content, its bounds).
void lv_layout_get_child_size(lv_obj_t* child, lv_point_t* size);
// For engines: puts `child` at (x, y) from its parent's content origin with the given size
// (LV_EVENT_SIZE_CHANGED when the size changed), moved by the parent's scroll.
void lv_layout_place_child(lv_obj_t* child, int32_t x, int32_t y, int32_t w, int32_t h);
