/*
 * Wraps the kernel so that callers get ticks, delays and a critical section that suit the context
 * they run in. Delays and the critical section both depend on the test for interrupt or masked
 * context. Entering the critical section returns a record of the path taken, and leaving follows
 * that record, so each enter must be paired with an exit given the same record.
 */
#include "core/kernel.h"

#include "core/check.h"
#include "kern.h"

bool zeli_kernel_is_irq_or_masked(void) {
    if(kern_in_isr()) {
        return true;
    }
    return kern_is_started() && kern_irq_is_masked();
}

bool zeli_kernel_is_running(void) {
    return kern_is_running();
}

bool zeli_kernel_is_isr(void) {
    return kern_in_isr();
}

void* zeli_kernel_current_task(void) {
    return kern_task_current();
}

void zeli_kernel_suspend_all(void) {
    kern_suspend_all();
}

void zeli_kernel_resume_all(void) {
    kern_resume_all();
}

uint32_t zeli_get_tick(void) {
    return kern_tick();
}

// One tick is one millisecond, which zeli_delay_ms also relies on.
uint32_t zeli_ms_to_ticks(uint32_t ms) {
    return ms;
}

void zeli_delay_tick(uint32_t ticks) {
    zeli_check(!zeli_kernel_is_irq_or_masked());
    zeli_check(kern_task_current() != kern_task_idle());
    if(ticks == 0) {
        kern_task_yield();
    } else {
        kern_task_delay(ticks);
    }
}

void zeli_delay_ms(uint32_t ms) {
    if(kern_is_started() && !zeli_kernel_is_irq_or_masked()) {
        // The current tick is already partly spent, so 5 becomes 6 to wait at least 5 ms. The
        // bound keeps 0xFFFFFFFF from wrapping to 0, which would only yield.
        if(ms > 0 && ms < 0xFFFFFFFEu) {
            ms++;
        }
        if(ms == 0) {
            kern_task_yield();
        } else {
            kern_task_delay(ms);
        }
    } else if(ms > 0) {
        zeli_delay_us(ms * 1000u);
    }
}

uint32_t zeli_get_cycles_per_us(void) {
    return KERN_CPU_HZ / 1000000u;
}

void zeli_delay_us(uint32_t us) {
    const uint32_t per_us = zeli_get_cycles_per_us();
    zeli_check(us < 0xFFFFFFFFu / per_us);
    // Spinning on the cycle counter: the host spends the same CPU time in one step.
    kern_busy_ns((uint64_t)us * 1000u);
}

__ZeliCriticalInfo __zeli_critical_enter(void) {
    __ZeliCriticalInfo info = {0, false, false};
    // Sampled before masking, because masking changes what this test returns.
    info.from_isr = zeli_kernel_is_irq_or_masked();
    info.kernel_running = kern_is_started();
    if(info.from_isr) {
        info.isrm = kern_irq_mask_from_isr();
    } else if(info.kernel_running) {
        kern_critical_enter();
    } else {
        kern_irq_disable();
    }
    return info;
}

void __zeli_critical_exit(__ZeliCriticalInfo info) {
    if(info.from_isr) {
        kern_irq_unmask_from_isr(info.isrm);
    } else if(info.kernel_running) {
        kern_critical_exit();
    } else {
        kern_irq_enable();
    }
}
