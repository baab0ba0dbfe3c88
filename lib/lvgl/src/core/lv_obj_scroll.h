#pragma once
// Scrolling the content of an object: its children move together while the object stays in place.
//
// The scroll position is how far the content is scrolled: x towards the left, y upwards (a scroll y of
// 10 shows the content from 10 pixels below its top). Scrolling by (dx, dy) moves every child by
// (dx, dy): a positive dy moves the content down, towards its top end, and lowers the scroll y by dy.
//
// Rules where the library leaves the behaviour open:
// - Only an object with LV_OBJ_FLAG_SCROLLABLE (set on plain objects and screens by default) scrolls;
//   the scroll functions do nothing to another one, and send no event.
// - A scroll moves the children and all their descendants at once, except FLOATING children (they stay
//   where their position puts them); every later layout pass places the children with the scroll
//   offset, so a scroll survives a new layout, and a size taken from the content does not depend on it.
//   Positions read back with lv_obj_get_x/y are the unscrolled ones.
// - The object's box with its outline is marked dirty (its children draw inside it).
// - The events, to the object: LV_EVENT_SCROLL_BEGIN (parameter null), LV_EVENT_SCROLL after the move,
//   LV_EVENT_SCROLL_END; none for a scroll of (0, 0). A handler that deletes the object ends the sequence.
// - No scroll is animated: LV_ANIM_ON scrolls at once, as LV_ANIM_OFF does.
// - The ends of the content: its top and left end are the content area's origin at scroll 0 (a child
//   placed above or left of it cannot be scrolled into view); its bottom and right end are the farthest
//   bottom (right) edge of a child that is neither HIDDEN nor FLOATING, with the child's bottom (right)
//   margin, plus the object's bottom (right) padding, or the object's own content size
//   (LV_EVENT_GET_SELF_SIZE), whichever reaches farther.
// - A scroll offset stays as it is when the content changes size: it may then show space past the end
//   of the content (a negative scroll bottom) until the next scroll.
// - The library draws no scrollbar in any mode (lv_obj_set_scrollbar_mode only records the mode): a
//   widget that shows one draws it from the styles of LV_PART_SCROLLBAR and the extents below.
//
// The extents read the coordinates of the last layout pass; lv_obj_scroll_by_bounded and the
// lv_obj_scroll_to functions run a pending pass first.

#include "../misc/lv_anim.h"
#include "lv_obj.h"

// Moves the content by (dx, dy), without a bound.
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
// As lv_obj_scroll_by, with the move limited so that the content does not scroll past its ends: a
// positive dy by at most the scroll top, a negative one by at most the scroll bottom (likewise dx with
// the left and right). Content already past an end is not moved further past it, nor pulled back.
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
// Scrolls to the position (x, y), each limited to the range from 0 to the content's end (0 when the
// content fits); one event sequence for both.
void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en);

// The scroll position (0 when not scrolled).
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
// How far the content can still be scrolled: the parts of it above, below, left and right of the
// content area. Top and left are the scroll position; bottom and right are negative when the content
// ends inside the content area.
int32_t lv_obj_get_scroll_top(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_bottom(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_left(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_right(const lv_obj_t* obj);
