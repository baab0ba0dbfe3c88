/*
 * Wraps a kernel mutex whose record lives inside the heap object, and tells an event loop link
 * about state changes. Acquire and release change the kernel mutex first and notify after success.
 * In an interrupt or masked context they return an error, while alloc and free fail a check.
 */
#include "core/mutex.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "kern.h"

struct ZeliMutex {
    KernQueueRecord container;
    ZeliEventLoopLink event_loop_link;
    ZeliMutexType type;
};

ZeliMutex* zeli_mutex_alloc(ZeliMutexType type) {
    zeli_check(!zeli_kernel_is_irq_or_masked());
    if(type != ZeliMutexTypeNormal && type != ZeliMutexTypeRecursive) {
        zeli_crash();
    }
    auto* mutex = static_cast<ZeliMutex*>(memmgr_malloc(sizeof(ZeliMutex)));
    mutex->type = type;
    // Creation must hand back the embedded record's own address, because later calls use that
    // address as the handle.
    zeli_check(kern_mutex_create(&mutex->container, type == ZeliMutexTypeRecursive) == &mutex->container);
    return mutex;
}

void zeli_mutex_free(ZeliMutex* mutex) {
    zeli_check(mutex);
    zeli_check(!zeli_kernel_is_irq_or_masked());
    // A link still in use would refer to freed memory.
    zeli_check(!mutex->event_loop_link.item_in && !mutex->event_loop_link.item_out);
    kern_queue_delete(&mutex->container);
    memmgr_free(mutex);
}

ZeliStatus zeli_mutex_acquire(ZeliMutex* mutex, uint32_t timeout) {
    zeli_check(mutex);
    if(zeli_kernel_is_irq_or_masked()) {
        return ZeliStatusErrorISR;
    }
    if(!kern_mutex_take(&mutex->container, timeout)) {
        // With timeout 0 nothing was waited for, so failure means busy.
        return timeout == 0 ? ZeliStatusErrorResource : ZeliStatusErrorTimeout;
    }
    zeli_event_loop_link_notify(&mutex->event_loop_link, ZeliEventLoopEventOut);
    return ZeliStatusOk;
}

ZeliStatus zeli_mutex_release(ZeliMutex* mutex) {
    zeli_check(mutex);
    if(zeli_kernel_is_irq_or_masked()) {
        return ZeliStatusErrorISR;
    }
    if(!kern_mutex_give(&mutex->container)) {
        return ZeliStatusErrorResource;
    }
    zeli_event_loop_link_notify(&mutex->event_loop_link, ZeliEventLoopEventIn);
    return ZeliStatusOk;
}

ZeliThreadId zeli_mutex_get_owner(ZeliMutex* mutex) {
    zeli_check(mutex);
    return kern_mutex_holder(&mutex->container);
}
