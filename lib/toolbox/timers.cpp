#include "toolbox/timers.h"

#include "core/check.h"
#include "core/kernel.h"
#include "kern.h"

namespace {

// The board's cycle counter (the core's cycle counter on the device, the simulated core's here).
uint32_t cycle_counter() {
    return kern_cycles();
}

} // namespace

PreciseTimer precise_timer_create(uint32_t timeout_us) {
    const uint32_t per_us = zeli_get_cycles_per_us();
    const uint64_t timeout_cycles = static_cast<uint64_t>(timeout_us) * per_us;
    zeli_check(timeout_cycles <= UINT32_MAX);
    return PreciseTimer{cycle_counter(), static_cast<uint32_t>(timeout_cycles)};
}

bool precise_timer_is_expired(PreciseTimer timer) {
    return cycle_counter() - timer.start_cycles >= timer.timeout_cycles;
}

bool precise_timer_wait_for(PreciseTimer timer, TimerConditionCallback condition_cb, void* context) {
    zeli_check(condition_cb);
    while(true) {
        const bool met = condition_cb(context);
        const bool expired = precise_timer_is_expired(timer);
        if(met) {
            return !expired;
        }
        if(expired) {
            return false;
        }
    }
}
