#pragma once
// The graphics layer's time: milliseconds from a source the system gives (its own tick), and a delay.

#include "../misc/lv_types.h"

typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);

// The time source. Without one, the time is what lv_tick_inc added up.
void lv_tick_set_cb(lv_tick_get_cb_t cb);
// Advances the time kept without a source.
void lv_tick_inc(uint32_t tick_period);
// Milliseconds; wraps at 32 bits.
uint32_t lv_tick_get(void);
// Milliseconds since `prev_tick`, right across a wrap of the counter.
uint32_t lv_tick_elaps(uint32_t prev_tick);

void lv_delay_set_cb(lv_delay_cb_t cb);
// Waits `ms` milliseconds through the delay callback; without one, by watching the time go by.
void lv_delay_ms(uint32_t ms);
