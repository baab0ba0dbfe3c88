/*
 * Provides a bounded queue of fixed-size messages on top of the kernel's queue, in a form an event
 * loop can watch. Putting and getting choose the interrupt or the blocking kernel call by context,
 * and after success notify the link. The contract at the end lets a loop find that link and read
 * whether the queue has messages or room. Ordinary failures come back as a status, while a null
 * queue is fatal.
 */
#include "core/message_queue.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "kern.h"

struct ZeliMessageQueue {
    KernQueueRecord container;
    ZeliEventLoopLink event_loop_link;
    uint32_t msg_count;
    uint32_t msg_size;
    // Messages live in the same allocation as the struct: four messages of 12 bytes add 48 bytes
    // here.
    alignas(8) uint8_t storage[];
};

ZeliMessageQueue* zeli_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    zeli_check(!zeli_kernel_is_irq_or_masked());
    zeli_check(msg_count > 0 && msg_size > 0);
    auto* queue = static_cast<ZeliMessageQueue*>(
        memmgr_malloc(sizeof(ZeliMessageQueue) + (size_t)msg_count * msg_size));
    // The event loop link is not set here; it starts with null items because the heap returns
    // zeroed memory.
    queue->msg_count = msg_count;
    queue->msg_size = msg_size;
    zeli_check(kern_queue_create(&queue->container, msg_count, msg_size, queue->storage) ==
               &queue->container);
    return queue;
}

ZeliStatus zeli_message_queue_put(ZeliMessageQueue* queue, const void* msg, uint32_t timeout) {
    zeli_check(queue);
    if(zeli_kernel_is_irq_or_masked()) {
        // An interrupt cannot wait, so a nonzero timeout is a parameter error.
        if(!msg || timeout != 0) {
            return ZeliStatusErrorParameter;
        }
        int woken = 0;
        if(!kern_queue_send_from_isr(&queue->container, msg, &woken)) {
            return ZeliStatusErrorResource;
        }
    } else {
        if(!msg) {
            return ZeliStatusErrorParameter;
        }
        if(!kern_queue_send(&queue->container, msg, timeout)) {
            // A full queue is a resource error if the caller did not want to wait, and a timeout
            // if it did.
            return timeout == 0 ? ZeliStatusErrorResource : ZeliStatusErrorTimeout;
        }
    }
    // Sent after the message is stored, so that a loop reading the level can find it.
    zeli_event_loop_link_notify(&queue->event_loop_link, ZeliEventLoopEventIn);
    return ZeliStatusOk;
}

ZeliStatus zeli_message_queue_get(ZeliMessageQueue* queue, void* msg, uint32_t timeout) {
    zeli_check(queue);
    if(zeli_kernel_is_irq_or_masked()) {
        if(!msg || timeout != 0) {
            return ZeliStatusErrorParameter;
        }
        int woken = 0;
        if(!kern_queue_receive_from_isr(&queue->container, msg, &woken)) {
            return ZeliStatusErrorResource;
        }
    } else {
        if(!msg) {
            return ZeliStatusErrorParameter;
        }
        if(!kern_queue_receive(&queue->container, msg, timeout)) {
            return timeout == 0 ? ZeliStatusErrorResource : ZeliStatusErrorTimeout;
        }
    }
    // Taking a message frees a slot, so this wakes watchers waiting for room to write.
    zeli_event_loop_link_notify(&queue->event_loop_link, ZeliEventLoopEventOut);
    return ZeliStatusOk;
}

uint32_t zeli_message_queue_get_count(ZeliMessageQueue* queue) {
    zeli_check(queue);
    return kern_queue_count(&queue->container);
}

uint32_t zeli_message_queue_get_space(ZeliMessageQueue* queue) {
    zeli_check(queue);
    return kern_queue_space(&queue->container);
}

uint32_t zeli_message_queue_get_message_size(ZeliMessageQueue* queue) {
    zeli_check(queue);
    return queue->msg_size;
}

static ZeliEventLoopLink* queue_get_link(void* object) {
    return &static_cast<ZeliMessageQueue*>(object)->event_loop_link;
}

static bool queue_get_level(void* object, ZeliEventLoopEvent event) {
    auto* queue = static_cast<ZeliMessageQueue*>(object);
    // Expects the bare direction: In combined with a flag, such as 1 | 4 = 5, would fail this
    // comparison and report free space instead.
    if(event == ZeliEventLoopEventIn) {
        return zeli_message_queue_get_count(queue) > 0;
    }
    return zeli_message_queue_get_space(queue) > 0;
}

const ZeliEventLoopContract zeli_message_queue_event_loop_contract = {queue_get_link, queue_get_level};
