#include "lv_timer.h"

#include "../osal/lv_os.h"
#include "../stdlib/lv_mem.h"
#include "../tick/lv_tick.h"

static lv_timer_t* timers = nullptr;
static uint32_t pass_count = 0;
// The timer whose callback runs, and whether that callback deleted it.
static lv_timer_t* running = nullptr;
static bool running_deleted = false;

void lv_timer_core_init(void) {
    timers = nullptr;
    pass_count = 0;
    running = nullptr;
    running_deleted = false;
}

void lv_timer_core_deinit(void) {
    while(timers) {
        lv_timer_delete(timers);
    }
}

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_cb, uint32_t period, void* user_data) {
    auto* timer = static_cast<lv_timer_t*>(lv_malloc_zeroed(sizeof(lv_timer_t)));
    timer->period = period;
    timer->last_run = lv_tick_get();
    timer->timer_cb = timer_cb;
    timer->user_data = user_data;
    timer->repeat_count = -1;
    // Marked as seen by the pass under way, if any: the next pass is the first to consider it.
    timer->pass = pass_count;
    timer->next = timers;
    timers = timer;
    return timer;
}

void lv_timer_delete(lv_timer_t* timer) {
    for(lv_timer_t** link = &timers; *link; link = &(*link)->next) {
        if(*link == timer) {
            *link = timer->next;
            if(timer == running) {
                running_deleted = true;
            }
            lv_free(timer);
            return;
        }
    }
}

void lv_timer_pause(lv_timer_t* timer) {
    timer->paused = true;
}

void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = false;
}

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) {
    timer->period = period;
}

void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb) {
    timer->timer_cb = timer_cb;
}

void lv_timer_ready(lv_timer_t* timer) {
    timer->run_now = true;
}

void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) {
    timer->repeat_count = repeat_count;
}

void* lv_timer_get_user_data(lv_timer_t* timer) {
    return timer->user_data;
}

static bool is_due(const lv_timer_t* timer, uint32_t now) {
    return timer->run_now || now - timer->last_run >= timer->period;
}

// Moves the phase to the latest grid point not after `now` (skipping the runs missed), or restarts the grid
// at `now` for a run made ready.
static void advance_phase(lv_timer_t* timer, uint32_t now) {
    if(timer->run_now || timer->period == 0) {
        timer->run_now = false;
        timer->last_run = now;
        return;
    }
    const uint32_t late = now - timer->last_run;
    timer->last_run += late - late % timer->period;
}

// Runs one due timer not yet seen in this pass; false when there is none left.
static bool run_one(uint32_t now) {
    for(lv_timer_t* timer = timers; timer; timer = timer->next) {
        if(timer->pass == pass_count) {
            continue;
        }
        timer->pass = pass_count;
        if(timer->repeat_count == 0) {
            lv_timer_delete(timer);
            return true;
        }
        if(timer->paused || !is_due(timer, now)) {
            continue;
        }
        // The timer's own bookkeeping comes first: the callback may change the period, make the timer
        // ready again or delete it, and neither may be undone afterwards.
        advance_phase(timer, now);
        if(timer->repeat_count > 0) {
            timer->repeat_count--;
        }
        const bool last = timer->repeat_count == 0;
        running = timer;
        running_deleted = false;
        if(timer->timer_cb) {
            timer->timer_cb(timer);
        }
        running = nullptr;
        if(last && !running_deleted) {
            lv_timer_delete(timer);
        }
        // The callback may have changed the list: walk it again from its head.
        return true;
    }
    return false;
}

static uint32_t time_to_next(uint32_t now) {
    uint32_t next = LV_NO_TIMER_READY;
    for(const lv_timer_t* timer = timers; timer; timer = timer->next) {
        if(timer->paused) {
            continue;
        }
        const uint32_t elapsed = now - timer->last_run;
        const uint32_t left = is_due(timer, now) ? 0 : timer->period - elapsed;
        if(left < next) {
            next = left;
        }
    }
    return next;
}

uint32_t lv_timer_handler(void) {
    lv_lock();
    pass_count++;
    // One reading of the time for the whole pass: a timer's due time does not depend on how long the
    // callbacks before it took.
    const uint32_t now = lv_tick_get();
    while(run_one(now)) {
    }
    const uint32_t next = time_to_next(lv_tick_get());
    lv_unlock();
    return next;
}
