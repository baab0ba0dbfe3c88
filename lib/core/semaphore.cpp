/*
 * Wraps a kernel semaphore with argument checks, status codes and event loop notifications.
 * Acquire and release each choose the interrupt or the task form of the kernel call, and notify
 * the link only after that call has succeeded. An acquire signals Out because it makes room, a
 * release signals In because it adds a token. The contract at the end gives an event loop the link
 * and current level of a semaphore it knows only as a void pointer.
 */
#include "core/semaphore.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "kern.h"

struct ZeliSemaphore {
    KernQueueRecord container;
    ZeliEventLoopLink event_loop_link;
    uint32_t max_count;
};

ZeliSemaphore* zeli_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    zeli_check(!zeli_kernel_is_irq_or_masked());
    zeli_check(max_count > 0 && initial_count <= max_count);
    auto* semaphore = static_cast<ZeliSemaphore*>(memmgr_malloc(sizeof(ZeliSemaphore)));
    semaphore->max_count = max_count;
    zeli_check(kern_semaphore_create(&semaphore->container, max_count, initial_count) ==
               &semaphore->container);
    return semaphore;
}

void zeli_semaphore_free(ZeliSemaphore* semaphore) {
    zeli_check(semaphore);
    zeli_check(!zeli_kernel_is_irq_or_masked());
    // The link is freed with the semaphore, so neither direction may still be watched.
    zeli_check(!semaphore->event_loop_link.item_in && !semaphore->event_loop_link.item_out);
    kern_queue_delete(&semaphore->container);
    memmgr_free(semaphore);
}

ZeliStatus zeli_semaphore_acquire(ZeliSemaphore* semaphore, uint32_t timeout) {
    zeli_check(semaphore);
    if(zeli_kernel_is_irq_or_masked()) {
        // Interrupt or masked context cannot sleep, so only a zero timeout is accepted.
        if(timeout != 0) {
            return ZeliStatusErrorParameter;
        }
        int woken = 0;
        if(!kern_semaphore_take_from_isr(&semaphore->container, &woken)) {
            return ZeliStatusErrorResource;
        }
    } else if(!kern_semaphore_take(&semaphore->container, timeout)) {
        // Tells a poll that found no token from a wait that ran out of time.
        return timeout == 0 ? ZeliStatusErrorResource : ZeliStatusErrorTimeout;
    }
    zeli_event_loop_link_notify(&semaphore->event_loop_link, ZeliEventLoopEventOut);
    return ZeliStatusOk;
}

ZeliStatus zeli_semaphore_release(ZeliSemaphore* semaphore) {
    zeli_check(semaphore);
    int ok;
    if(zeli_kernel_is_irq_or_masked()) {
        int woken = 0;
        ok = kern_semaphore_give_from_isr(&semaphore->container, &woken);
    } else {
        ok = kern_semaphore_give(&semaphore->container);
    }
    if(!ok) {
        return ZeliStatusErrorResource;
    }
    zeli_event_loop_link_notify(&semaphore->event_loop_link, ZeliEventLoopEventIn);
    return ZeliStatusOk;
}

uint32_t zeli_semaphore_get_count(ZeliSemaphore* semaphore) {
    zeli_check(semaphore);
    return kern_queue_count(&semaphore->container);
}

uint32_t zeli_semaphore_get_space(ZeliSemaphore* semaphore) {
    zeli_check(semaphore);
    // With a maximum of 5 and a count of 2, there is room for 3 more releases.
    return semaphore->max_count - kern_queue_count(&semaphore->container);
}

static ZeliEventLoopLink* semaphore_get_link(void* object) {
    return &static_cast<ZeliSemaphore*>(object)->event_loop_link;
}

// In means that there is a token to acquire; any other event is answered as Out, room for a
// release.
static bool semaphore_get_level(void* object, ZeliEventLoopEvent event) {
    auto* semaphore = static_cast<ZeliSemaphore*>(object);
    if(event == ZeliEventLoopEventIn) {
        return zeli_semaphore_get_count(semaphore) > 0;
    }
    return zeli_semaphore_get_space(semaphore) > 0;
}

const ZeliEventLoopContract zeli_semaphore_event_loop_contract = {semaphore_get_link, semaphore_get_level};
