#pragma once
// Geometry of objects. Sizes and positions are style values (local ones, set by the functions below);
// the coordinates follow from them in a layout pass, which runs at the display's refresh or when
// lv_obj_update_layout (or lv_obj_align_to) asks for it. The coordinate getters return what the last
// pass computed: after a change, call lv_obj_update_layout before reading them.
//
// The rules of a pass (from the screen or layer down):
// - Percentages of a size or position, and alignments, are relative to the parent's content area (its
//   box inside the paddings); x and y are offsets from the aligned place.
// - LV_SIZE_CONTENT is the object's own content (LV_EVENT_GET_SELF_SIZE) or the extent of its children,
//   whichever is larger, plus the paddings. Children count from the content area's origin towards the
//   right and the bottom only (a child at a negative position adds only the part past the origin);
//   HIDDEN and FLOATING children do not count, IGNORE_LAYOUT ones do. A child aligned to the left (or
//   top) counts with its position and size; one aligned to the centre or to the other side counts with
//   its size only (its place follows the parent's size). A child whose size in that direction is a
//   percentage does not count (its size follows the parent's).
// - Percentages of a parent sized by its content are taken of the parent's content size as computed
//   without them.
// - Minimum and maximum sizes bound the result; the minimum wins over the maximum.
// - Margins do not move children placed by their alignment; a layout engine uses them.
// - A scrolled parent's children are placed moved by its scroll (lv_obj_scroll.h), except FLOATING ones.

#include "../misc/lv_style.h"
#include "lv_obj.h"

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
// A width (height) such that the content area is `w` (`h`) pixels.
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);
// Places the object by `align` within its parent's content area.
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
// lv_obj_set_align and the offsets from the aligned place.
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_center(lv_obj_t* obj);
// Places the object once next to or inside `base` (the parent when null), after a layout pass: the OUT_*
// alignments put it outside the base's box, the others inside it (inside the content area when the base
// is the parent). The result is stored as a position from the parent's content origin with the default
// alignment: later changes of the base do not move the object.
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs);

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
// Relative to the parent's content origin before the parent's scroll (scrolling does not change them).
int32_t lv_obj_get_x(const lv_obj_t* obj);
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_x2(const lv_obj_t* obj);
int32_t lv_obj_get_y2(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);
// The object's own content size as its class reports it through LV_EVENT_GET_SELF_SIZE (0 for a plain
// object).
int32_t lv_obj_get_self_width(const lv_obj_t* obj);
int32_t lv_obj_get_self_height(const lv_obj_t* obj);
// A widget calls it when its own content changed (a new text or image); a new layout follows when the
// object is sized by its content. True in that case.
bool lv_obj_refresh_self_size(lv_obj_t* obj);

// The object's tree needs a new layout.
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
// Runs the layout pass of the object's screen (or layer) now, if it needs one; the refresh calls it
// for each screen and layer of the display before drawing.
void lv_obj_update_layout(const lv_obj_t* obj);
// Whether a layout engine of the parent places the object (the parent has a layout and the object is
// neither HIDDEN, nor IGNORE_LAYOUT, nor FLOATING).
bool lv_obj_is_layout_positioned(const lv_obj_t* obj);
