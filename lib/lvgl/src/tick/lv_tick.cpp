#include "lv_tick.h"

static lv_tick_get_cb_t tick_cb = nullptr;
static lv_delay_cb_t delay_cb = nullptr;
static volatile uint32_t counted_ms = 0;

void lv_tick_set_cb(lv_tick_get_cb_t cb) {
    tick_cb = cb;
}

void lv_tick_inc(uint32_t tick_period) {
    counted_ms = counted_ms + tick_period;
}

uint32_t lv_tick_get(void) {
    return tick_cb ? tick_cb() : counted_ms;
}

// Unsigned subtraction is exact modulo 2^32, so a wrap between the two readings does not matter.
uint32_t lv_tick_elaps(uint32_t prev_tick) {
    return lv_tick_get() - prev_tick;
}

void lv_delay_set_cb(lv_delay_cb_t cb) {
    delay_cb = cb;
}

void lv_delay_ms(uint32_t ms) {
    if(delay_cb) {
        delay_cb(ms);
        return;
    }
    const uint32_t start = lv_tick_get();
    while(lv_tick_elaps(start) < ms) {
    }
}
