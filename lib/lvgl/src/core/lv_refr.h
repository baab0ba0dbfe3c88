#pragma once
// The refresh of a display: what is redrawn, when, and in which order.
//
// Dirty areas: lv_obj_invalidate / lv_obj_invalidate_area (lv_obj_draw.h) add an area to the object's
// display when the object is shown (on the active screen or a layer, neither it nor an ancestor
// HIDDEN), clipped to its ancestors and to the display. A display keeps up to LV_INV_BUF_SIZE areas;
// an area inside one already kept is dropped; when the list is full, it is replaced by one area, the
// bounding box of all of them and the new one. A new display starts with the whole screen dirty.
//
// A refresh (the display's timer, or lv_refr_now):
//  1. does nothing while the last flush is not ready (lv_display_flush_ready not called since): the
//     dirty areas wait for a later refresh;
//  2. lays out the bottom layer, the active screen, the top layer and the system layer (which may add
//     dirty areas);
//  3. without dirty areas, ends: flush_cb is not called;
//  4. joins the areas: two that overlap become their bounding box, until no two overlap;
//  5. for each area, in the order the areas were first made dirty: fills it with 0 (black; off on the
//     panels), then draws the bottom layer, the active screen, the top layer and the system layer into
//     the frame buffer (see lv_obj_draw.h for the drawing of an object tree);
//  6. calls flush_cb once for each area, in the same order; lv_display_flush_is_last is true on the
//     last one.
// Invalidations made while drawing (by a draw event's handler) are kept for the next refresh.

#include "../display/lv_display.h"

// Refreshes `disp` now (every display for null).
void lv_refr_now(lv_display_t* disp);

// Adds `area` (display coordinates; the whole screen for null) to the display's dirty areas.
void lv_inv_area(lv_display_t* disp, const lv_area_t* area);

// The refresh timer's callback (its user data is the display).
void lv_display_refr_timer_cb(lv_timer_t* timer);
