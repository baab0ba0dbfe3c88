#pragma once
// Animations of the graphics layer: a value moved from a start to an end over a duration along a path, handed
// to an exec callback with the variable it animates. One timer of the library (the anim timer, every
// LV_DEF_REFR_PERIOD ms, paused while nothing animates) steps them all. Rules where the library leaves the
// behaviour open:
//  - Time counts from lv_anim_start, not from the anim timer's runs: the value at a step is the path at
//    (time since start − delay).
//  - The start value is applied by lv_anim_start itself (early apply), even with a delay.
//  - The exec callback runs at a step only when the value differs from the one it got last.
//  - The last step of a play gives the end value exactly. A repeat starts after the repeat delay, counted
//    from when the play was due to end (not from the step that saw it end), so repeats do not drift.
//  - The repeat count is the number of plays: 1 (the default) plays once, 0 is taken as 1,
//    LV_ANIM_REPEAT_INFINITE plays until deleted.
//  - Starting an animation of a variable and exec callback that already animate replaces the running one.
//  - An animation may be deleted anywhere, also from its own exec callback; an animation started by a
//    callback of the anim timer takes its first step at the timer's next run.

#include "lv_types.h"

// The period of the anim timer (the library's refresh period in this configuration).
#ifndef LV_DEF_REFR_PERIOD
#define LV_DEF_REFR_PERIOD 16
#endif

#define LV_ANIM_REPEAT_INFINITE 0xFFFFFFFFu

// Whether a change (a scroll, a new value) is animated.
typedef enum {
    LV_ANIM_OFF,
    LV_ANIM_ON,
} lv_anim_enable_t;

typedef struct _lv_anim_t lv_anim_t;
typedef void (*lv_anim_exec_xcb_t)(void* var, int32_t value);
typedef int32_t (*lv_anim_path_cb_t)(const lv_anim_t* a);
typedef void (*lv_anim_completed_cb_t)(lv_anim_t* a);

struct _lv_anim_t {
    void* var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_completed_cb_t completed_cb;
    lv_anim_path_cb_t path_cb;
    void* user_data;
    int32_t start_value;
    int32_t current_value; // the value the exec callback got last
    int32_t end_value;
    uint32_t duration;     // milliseconds
    int32_t act_time;      // milliseconds into the play; negative during a delay
    uint32_t repeat_delay; // milliseconds
    uint32_t repeat_cnt;   // plays left
    bool early_apply;
    // The anim timer's bookkeeping.
    bool value_applied;
    uint32_t last_tick;
    uint32_t pass;
    lv_anim_t* next;
};

// Defaults: duration 500 ms, no delay, linear path, one play, early apply.
void lv_anim_init(lv_anim_t* a);
void lv_anim_set_var(lv_anim_t* a, void* var);
void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb);
void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end);
void lv_anim_set_delay(lv_anim_t* a, uint32_t delay);
void lv_anim_set_duration(lv_anim_t* a, uint32_t duration);
// The name of version 8.
static inline void lv_anim_set_time(lv_anim_t* a, uint32_t duration) {
    lv_anim_set_duration(a, duration);
}
void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb);
void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t count);
void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t delay);
void lv_anim_set_early_apply(lv_anim_t* a, bool en);
void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t completed_cb);
void lv_anim_set_user_data(lv_anim_t* a, void* user_data);

// Starts a copy of `a` (which the caller may reuse at once) and returns the running animation.
lv_anim_t* lv_anim_start(const lv_anim_t* a);
// Deletes the animations of `var` with `exec_cb` (a null exec_cb: every animation of `var`), without their
// completed callbacks; true when one was deleted.
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb);
void lv_anim_delete_all(void);
// The running animation of `var` with `exec_cb`, or null.
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb);
uint16_t lv_anim_count_running(void);

// Paths: each maps the time into the play to a value between start and end (end exactly at the end; a
// duration of 0 gives the end at once). Divisions truncate towards zero, so a value never passes the exact
// curve towards the end.
// value = start + (end − start) · t / duration.
int32_t lv_anim_path_linear(const lv_anim_t* a);
// The cubic Bézier curve through (0, 0), control points (0, 0) and (0.58, 1), to (1, 1) — the usual
// "ease-out": fast at the start, slowing to the end. Evaluated on a grid of 1/1024: the time fraction
// x = ⌊1024 · t / duration⌋; the curve parameter s is the least multiple of 1/1024 with
// bx(s) = 1.74 s²(1 − s) + s³ ≥ x/1024; the progress y = ⌊1024 · (3s² − 2s³)⌋; value = start + (end − start)
// · y / 1024.
int32_t lv_anim_path_ease_out(const lv_anim_t* a);

// Makes the anim timer (the library's start, after the timers).
void lv_anim_core_init(void);
// Deletes every animation and the anim timer.
void lv_anim_core_deinit(void);
