/*
 * Wraps a kernel timer together with a C callback and its context in one heap block. Alloc creates
 * the kernel timer with the block's own address as its id, and the shared trampoline uses that id
 * to find the callback when the timer fires. Start arms the timer by giving it a period, stop
 * halts it, and free deletes the kernel timer before releasing the block.
 */
#include "core/timer.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "kern.h"

// The kernel's record is embedded, so it needs no allocation of its own and must not be used once
// the block is freed.
struct ZeliTimer {
    KernTimerRecord container;
    ZeliTimerCallback cb_func;
    void* cb_context;
};

static void zeli_timer_callback(KernTimer handle) {
    auto* timer = static_cast<ZeliTimer*>(kern_timer_get_id(handle));
    timer->cb_func(timer->cb_context);
}

ZeliTimer* zeli_timer_alloc(ZeliTimerCallback callback, ZeliTimerType type, void* context) {
    zeli_check(callback);
    zeli_check(!zeli_kernel_is_irq_or_masked());
    zeli_check(type == ZeliTimerTypeOnce || type == ZeliTimerTypePeriodic);
    auto* timer = static_cast<ZeliTimer*>(memmgr_malloc(sizeof(ZeliTimer)));
    timer->cb_func = callback;
    timer->cb_context = context;
    // The period is set at each start.
    zeli_check(kern_timer_create(&timer->container, nullptr, 1, type == ZeliTimerTypePeriodic, timer,
                                 zeli_timer_callback) == &timer->container);
    return timer;
}

void zeli_timer_free(ZeliTimer* timer) {
    zeli_check(timer);
    zeli_check(!zeli_kernel_is_irq_or_masked());
    kern_timer_delete(&timer->container);
    memmgr_free(timer);
}

// There is no separate start call: changing the period is what sets the timer going, so the
// placeholder period of 1 from alloc is replaced here.
ZeliStatus zeli_timer_start(ZeliTimer* timer, uint32_t ticks) {
    zeli_check(timer);
    zeli_check(ticks != ZeliWaitForever);
    if(!kern_timer_change_period(&timer->container, ticks, ZeliWaitForever)) {
        return ZeliStatusErrorResource;
    }
    return ZeliStatusOk;
}

ZeliStatus zeli_timer_stop(ZeliTimer* timer) {
    zeli_check(timer);
    // A refused stop is a failed check, not an error status, so callers only ever see
    // ZeliStatusOk.
    zeli_check(kern_timer_stop(&timer->container, ZeliWaitForever));
    return ZeliStatusOk;
}

bool zeli_timer_is_running(ZeliTimer* timer) {
    zeli_check(timer);
    return kern_timer_is_active(&timer->container);
}
