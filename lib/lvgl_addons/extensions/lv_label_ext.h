#pragma once
// Two settings of a label in the units the menus and lists think in: the speed of its scrolling text in
// pixels a minute, and its height as a number of lines.
//
// A null label or a zero argument stops the system.

#include "lvgl.h"

#include <stdint.h>

// The label's scrolling takes (text width + LV_LABEL_CIRCULAR_GAP_SPACES spaces of its font) pixels at
// `px_per_min` pixels a minute: that span is what a circular text moves in one loop, so the text moves
// at that speed there. The text width is the label's own (self) width, as its text lays out, not its
// box. The label's animation duration is set (and its scrolling restarted) only when the value changes.
void lv_label_ext_set_anim_speed(lv_obj_t* label, uint32_t px_per_min);

// The label's maximum height becomes that of `max_lines` lines of its font with its line space between
// them: line space x (max_lines - 1) + max_lines x line height (0 without a font).
void lv_label_ext_set_max_lines(lv_obj_t* label, uint32_t max_lines);
