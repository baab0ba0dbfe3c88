#pragma once
// Polling timers on the CPU cycle counter, for waits that run while the scheduler is held off.

#include <stdbool.h>
#include <stdint.h>

typedef struct {
    uint32_t start_cycles;   // the cycle counter at creation
    uint32_t timeout_cycles; // the timeout in cycles
} PreciseTimer;

typedef bool (*TimerConditionCallback)(void* context);

// A timer of `timeout_us` microseconds from now. A timeout that does not fit the 32-bit cycle counter is a
// broken invariant.
PreciseTimer precise_timer_create(uint32_t timeout_us);

// True once the cycles elapsed since creation (modulo 2^32) reach the timeout.
bool precise_timer_is_expired(PreciseTimer timer);

// Calls `condition_cb` until it returns true or the timer expires. True only when the condition became
// true and the timer had not expired at that check. A null condition is a broken invariant.
bool precise_timer_wait_for(PreciseTimer timer, TimerConditionCallback condition_cb, void* context);
