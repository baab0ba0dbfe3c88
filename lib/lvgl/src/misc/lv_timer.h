#pragma once
// Timers of the graphics layer: callbacks run by lv_timer_handler on its caller's thread, under the global
// lock. Rules where the library leaves the behaviour open:
//  - A periodic timer keeps its phase: a run is due one period after the time it was due last, not after
//    the handler's pass that ran it. A handler late by more than a period runs the timer once and skips the
//    runs it missed; the next run stays on the timer's grid (creation time + k * period).
//  - lv_timer_ready makes the timer run at the next pass whatever its period; the grid then restarts at
//    that pass (next run one period after it).
//  - A timer created during a pass (in a callback) is first considered at the next pass.
//  - A timer may be deleted anywhere, also from its own callback or another timer's; it does not run again.
//  - A paused timer keeps its grid; resumed, it runs at the next pass if a run fell due meanwhile. Made
//    ready while paused, it runs at the first pass after it is resumed.

#include "lv_types.h"

// What lv_timer_handler returns when no timer is running.
#define LV_NO_TIMER_READY 0xFFFFFFFFu

typedef struct lv_timer_t lv_timer_t;
typedef void (*lv_timer_cb_t)(lv_timer_t* timer);

struct lv_timer_t {
    uint32_t period;   // milliseconds
    uint32_t last_run; // when the last run was due: the timer's phase
    lv_timer_cb_t timer_cb;
    void* user_data;
    int32_t repeat_count; // runs left; -1: for ever
    bool paused;
    bool run_now;  // made ready
    uint32_t pass; // the handler's pass that last considered it
    lv_timer_t* next;
};

// Creates a running timer whose first run is due one period from now. The callback may be null (nothing
// runs, the timer still keeps its time).
lv_timer_t* lv_timer_create(lv_timer_cb_t timer_cb, uint32_t period, void* user_data);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
// The next run is due one new period after the last one was due.
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb);
void lv_timer_ready(lv_timer_t* timer);
// The timer runs `repeat_count` more times and is then deleted (0: deleted at the next pass without
// running); -1: for ever (the default).
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void* lv_timer_get_user_data(lv_timer_t* timer);

// Runs every timer that is due, each at most once, and returns the milliseconds until the next one is due
// (0: one is due already; LV_NO_TIMER_READY: none is running). Takes the global lock for the pass.
uint32_t lv_timer_handler(void);

// Forgets every timer (the library's start).
void lv_timer_core_init(void);
// Deletes every timer.
void lv_timer_core_deinit(void);
