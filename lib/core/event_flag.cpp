/*
 * Wraps a kernel event group so that threads can block on its bits while an event loop can watch
 * the same object through its link. Set, clear and wait first act on the group and then tell the
 * link: new bits count as an In event, removed or consumed bits as an Out event. Set and clear
 * choose an interrupt variant when called from an interrupt or with interrupts masked, whereas
 * alloc, free and wait refuse that context.
 */
#include "core/event_flag.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "kern.h"

// Bits 24 to 31 are rejected by set, clear and wait, which leaves 0x00FFFFFF for callers.
#define ZELI_EVENT_FLAG_INVALID_BITS 0xFF000000u

// The kernel record is embedded, so one allocation holds both the group and its link.
struct ZeliEventFlag {
    KernEventGroupRecord container;
    ZeliEventLoopLink event_loop_link;
};

ZeliEventFlag* zeli_event_flag_alloc(void) {
    zeli_check(!zeli_kernel_is_irq_or_masked());
    auto* flag = static_cast<ZeliEventFlag*>(memmgr_malloc(sizeof(ZeliEventFlag)));
    zeli_check(kern_event_group_create(&flag->container) == &flag->container);
    return flag;
}

// Event loops must have unsubscribed first, because a remaining item would keep a pointer to the
// freed object.
void zeli_event_flag_free(ZeliEventFlag* flag) {
    zeli_check(flag);
    zeli_check(!zeli_kernel_is_irq_or_masked());
    zeli_check(!flag->event_loop_link.item_in && !flag->event_loop_link.item_out);
    kern_event_group_delete(&flag->container);
    memmgr_free(flag);
}

// A set or clear can release a higher-priority waiter that frees the flag as soon as it runs. The scheduler
// stays suspended until the link has been told, so the flag is still alive when it is notified.
uint32_t zeli_event_flag_set(ZeliEventFlag* flag, uint32_t bits) {
    zeli_check(flag);
    zeli_check((bits & ZELI_EVENT_FLAG_INVALID_BITS) == 0);
    uint32_t result;
    if(zeli_kernel_is_irq_or_masked()) {
        int woken = 0;
        // This path returns the requested bits, not the whole group value; if the kernel refuses
        // the request, the link is not told.
        result = kern_event_group_set_from_isr(&flag->container, bits, &woken) ? bits : ZeliFlagErrorResource;
        if(result != ZeliFlagErrorResource && (result & bits)) {
            zeli_event_loop_link_notify(&flag->event_loop_link, ZeliEventLoopEventIn);
        }
        return result;
    }
    bool suspend = kern_is_started();
    if(suspend) {
        kern_suspend_all();
    }
    result = kern_event_group_set(&flag->container, bits);
    if(result & bits) {
        zeli_event_loop_link_notify(&flag->event_loop_link, ZeliEventLoopEventIn);
    }
    if(suspend) {
        kern_resume_all();
    }
    return result;
}

uint32_t zeli_event_flag_clear(ZeliEventFlag* flag, uint32_t bits) {
    zeli_check(flag);
    zeli_check((bits & ZELI_EVENT_FLAG_INVALID_BITS) == 0);
    uint32_t before;
    if(zeli_kernel_is_irq_or_masked()) {
        // The interrupt variant of clear reports only success or failure, so the earlier value is
        // read beforehand.
        before = kern_event_group_get(&flag->container);
        if(!kern_event_group_clear_from_isr(&flag->container, bits)) {
            return ZeliFlagErrorResource;
        }
    } else {
        before = kern_event_group_clear(&flag->container, bits);
    }
    // Only a real change counts: with 0x5 set, clearing 0x4 notifies the link, while clearing 0x2
    // does not.
    if(before & bits) {
        zeli_event_loop_link_notify(&flag->event_loop_link, ZeliEventLoopEventOut);
    }
    return before;
}

uint32_t zeli_event_flag_get(ZeliEventFlag* flag) {
    zeli_check(flag);
    return kern_event_group_get(&flag->container);
}

uint32_t zeli_event_flag_wait(ZeliEventFlag* flag, uint32_t bits, uint32_t options, uint32_t timeout) {
    zeli_check(flag);
    zeli_check(!zeli_kernel_is_irq_or_masked());
    zeli_check((bits & ZELI_EVENT_FLAG_INVALID_BITS) == 0);
    const bool wait_all = options & ZeliFlagWaitAll;
    const bool clear = !(options & ZeliFlagNoClear);
    uint32_t result = kern_event_group_wait(&flag->container, bits, clear, wait_all, timeout);
    // Success is judged from the returned bits. Waiting for 0x3 and getting 0x1 satisfies a wait
    // for any bit but not a wait for all.
    bool satisfied = wait_all ? (result & bits) == bits : (result & bits) != 0;
    if(!satisfied) {
        // A zero timeout is a poll, so its failure is reported as a resource error and not as a
        // timeout.
        return timeout == 0 ? ZeliFlagErrorResource : ZeliFlagErrorTimeout;
    }
    zeli_event_loop_link_notify(&flag->event_loop_link, ZeliEventLoopEventOut);
    return result;
}
