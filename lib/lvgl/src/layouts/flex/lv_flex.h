#pragma once
// The flex layout: a parent with the `layout` style LV_LAYOUT_FLEX puts its children (those that are not
// HIDDEN, IGNORE_LAYOUT or FLOATING) one after the other along its main axis, the x axis for the row
// flows and the y axis for the column flows, inside its content area.
//
// The rules (where the library's documentation leaves them open, as decided here):
// - Each child takes its margin box: its size (by its own styles) plus its margins. On the main axis a
//   child's margins add to the space before and after it, and the gap (pad_column for a row, pad_row for
//   a column) lies between the margin boxes; negative margins pull the neighbours closer. On the cross
//   axis the margins shift the child away from the side it is placed against (START: the start margin,
//   END: the end margin, CENTER: the margin box is centred).
// - There is one track: the wrapping flows are placed as their flows without wrapping. The track spans the
//   whole cross size of the content area, so the track place has no effect.
// - The reverse flows take the children in reverse order; the placement still starts at the main start.
// - Grow: the children with a grow weight above 0 share the main-axis space left by the others (margin
//   boxes and gaps, the growing children's margins included) by their weights; their own main size is not
//   used. The shares are cut by cumulative rounding, child k ends at floor(free x (weights up to k) /
//   total weight), so they add up exactly to the free space and the pixels lost to rounding go to the
//   later children (100 by 1:2 gives 33 and 67). No free space (or less than none) gives them 0.
//   A share is bounded by the child's minimum and maximum size on the main axis: the child is held at
//   the bound and the space left is shared again among the other growing children.
// - Main place of the space still left (it can be negative when the children overflow): START puts it
//   after the children, END before them, CENTER half before (rounded down); SPACE_EVENLY cuts it into
//   n + 1 equal parts around and between the children, SPACE_AROUND gives each child half a part on both
//   sides of n parts, SPACE_BETWEEN n - 1 parts between the children only (one child: START). The parts
//   are cut by the same cumulative rounding, so the last child ends exactly at the end. When the space
//   is negative, the SPACE_* places act as START.
// - Cross place: START, END or CENTER (centre rounded down); the SPACE_* values act as START.
// - A parent sized by its content needs, on the main axis, the sum of the margin boxes (the growing
//   children with their own sizes) and the gaps; on the cross axis, the largest margin box (not below 0).
//   The parent's paddings come on top (the layout pass adds them). A child's size in percent of the
//   parent does not count on its axis (its margins do): it is then taken of the size found without it.
// - lv_init installs the engine (lv_flex_init); lv_deinit removes it.

#include "../../core/lv_obj.h"
#include "../../misc/lv_style.h"

void lv_flex_init(void);
void lv_flex_deinit(void);

// Sets the flow and makes the object a flex container (its `layout` style becomes LV_LAYOUT_FLEX).
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
// The main place, the cross place and the track place of the object's children.
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place);
// The child's share of its flex parent's free main-axis space (0: its own size).
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);
