#pragma once
// Drawing objects and marking what must be redrawn.
//
// Drawing an object tree into a dirty area (the refresh, lv_refr.h): depth first, the children in their
// order (later ones on top). A HIDDEN object draws nothing, nor do its children. Each object draws
// within its parent's clip (the parent's coordinates, narrowed by every ancestor's, and the area):
//  1. its background from its coordinates and its outline around them (the styles of its main part);
//  2. LV_EVENT_DRAW_MAIN with the layer (lv_event_get_layer), whose `_clip_area` is the object's
//     coordinates within that clip: a widget draws its content (text, image) there;
//  3. its children;
//  4. LV_EVENT_DRAW_POST with the layer clipped the same way: what lies over the children (a scrollbar).
// Its children are clipped to its coordinates (LV_OBJ_FLAG_OVERFLOW_VISIBLE is not honoured: children
// never draw outside their parent). An object whose box with its outline misses the clip draws nothing
// and gets no draw event; one whose outline alone reaches into the clip draws the outline only.
//
// What marks an object dirty (its box with its outline, within its ancestors):
//  - new coordinates from a layout pass (the old and the new box);
//  - a style refresh (lv_obj_refresh_style: any style or state change; the box with the larger of the
//    old and new outline), for an inherited property also every descendant;
//  - HIDDEN set or cleared, a move among the siblings, deletion;
//  - a scroll (the scrolled object's box: its children move within it);
//  - loading another screen (the whole display).

#include "../draw/lv_draw_rect.h"
#include "lv_obj.h"

// The rectangle the styles of `part` describe: radius, background colour and opacity, the gradient
// (direction; first stop bg_color at bg_main_opa and bg_main_stop, second bg_grad_color at bg_grad_opa
// and bg_grad_stop), the outline, and as `opa` the opacity of lv_obj_get_style_opa_recursive.
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* draw_dsc);
// The object's `opa` style mixed with its ancestors' main parts' (a parent's opacity fades its children).
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part);

// Marks the object's box with its outline dirty.
void lv_obj_invalidate(const lv_obj_t* obj);
// Marks `area` (display coordinates) dirty, within the object's box with its outline and its ancestors.
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area);

// The layer of a draw event.
lv_layer_t* lv_event_get_layer(lv_event_t* e);

// Draws `obj` and its descendants into `layer` within `clip` (the refresh calls it for each root).
void lv_obj_redraw(lv_layer_t* layer, lv_obj_t* obj, const lv_area_t* clip);

// For the object core: the box `coords` of `obj` (its current or a former one) with the outline is
// dirty; and the outline's reach changed to what the styles give now.
void lv_obj_invalidate_box(const lv_obj_t* obj, const lv_area_t* coords);
void lv_obj_refresh_ext_draw_size(lv_obj_t* obj);
