/*
 * Declares an opaque timer: alloc fixes the callback, its context and whether it repeats, while
 * the period in ticks is given at each start. Whoever allocates a timer releases it with
 * zeli_timer_free.
 */
#pragma once
// ZeliTimer: a kernel software timer; callbacks run on the kernel's timer task.

#include "core/base.h"

typedef enum {
    ZeliTimerTypeOnce = 0,
    ZeliTimerTypePeriodic = 1,
} ZeliTimerType;

typedef enum {
    ZeliTimerThreadPriorityNormal = 0,
    ZeliTimerThreadPriorityElevated = 1,
} ZeliTimerThreadPriority;

typedef void (*ZeliTimerCallback)(void* context);
typedef struct ZeliTimer ZeliTimer;

ZeliTimer* zeli_timer_alloc(ZeliTimerCallback callback, ZeliTimerType type, void* context);
void zeli_timer_free(ZeliTimer* timer);
ZeliStatus zeli_timer_start(ZeliTimer* timer, uint32_t ticks);
ZeliStatus zeli_timer_stop(ZeliTimer* timer);
bool zeli_timer_is_running(ZeliTimer* timer);
