/*
 * Wraps a kernel stream buffer whose record, event loop link and bytes share one allocation. Send
 * and receive choose the interrupt or the task form of the kernel call and return the count it
 * reports, which can be less than was asked for. A send signals In only once the fill has reached
 * the trigger level, while a receive signals Out whenever it took something. The contract at the
 * end gives an event loop access to the link and the current level.
 */
#include "core/stream_buffer.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "kern.h"

struct ZeliStreamBuffer {
    KernStreamBufferRecord container;
    ZeliEventLoopLink event_loop_link;
    size_t trigger_level;
    // The bytes follow the struct in the same block, so this member must stay last.
    uint8_t storage[];
};

ZeliStreamBuffer* zeli_stream_buffer_alloc(size_t size, size_t trigger_level) {
    zeli_check(size > 0);
    // The storage is one byte longer than the size told to the kernel: a size of 64 gets 65 bytes.
    auto* buffer = static_cast<ZeliStreamBuffer*>(memmgr_malloc(sizeof(ZeliStreamBuffer) + size + 1));
    buffer->trigger_level = trigger_level;
    zeli_check(kern_stream_buffer_create(&buffer->container, (uint32_t)size, (uint32_t)trigger_level,
                                         buffer->storage) == &buffer->container);
    return buffer;
}

void zeli_stream_buffer_free(ZeliStreamBuffer* buffer) {
    zeli_check(buffer);
    zeli_check(!buffer->event_loop_link.item_in && !buffer->event_loop_link.item_out);
    kern_stream_buffer_delete(&buffer->container);
    memmgr_free(buffer);
}

size_t zeli_stream_buffer_send(ZeliStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout) {
    zeli_check(buffer);
    size_t stored;
    if(zeli_kernel_is_irq_or_masked()) {
        int woken = 0;
        // The timeout has no effect on this path, so the caller must check the returned count.
        stored = kern_stream_buffer_send_from_isr(&buffer->container, data, (uint32_t)length, &woken);
    } else {
        stored = kern_stream_buffer_send(&buffer->container, data, (uint32_t)length, timeout);
    }
    // With a trigger level of 10 and 4 unread bytes, sending 3 makes 7 and stays silent; 3 more
    // make 10 and signal In.
    if(stored && kern_stream_buffer_available(&buffer->container) >= buffer->trigger_level) {
        zeli_event_loop_link_notify(&buffer->event_loop_link, ZeliEventLoopEventIn);
    }
    return stored;
}

size_t zeli_stream_buffer_receive(ZeliStreamBuffer* buffer, void* data, size_t length, uint32_t timeout) {
    zeli_check(buffer);
    size_t taken;
    if(zeli_kernel_is_irq_or_masked()) {
        int woken = 0;
        taken = kern_stream_buffer_receive_from_isr(&buffer->container, data, (uint32_t)length, &woken);
    } else {
        taken = kern_stream_buffer_receive(&buffer->container, data, (uint32_t)length, timeout);
    }
    if(taken) {
        zeli_event_loop_link_notify(&buffer->event_loop_link, ZeliEventLoopEventOut);
    }
    return taken;
}

size_t zeli_stream_buffer_bytes_available(ZeliStreamBuffer* buffer) {
    zeli_check(buffer);
    return kern_stream_buffer_available(&buffer->container);
}

size_t zeli_stream_buffer_spaces_available(ZeliStreamBuffer* buffer) {
    zeli_check(buffer);
    return kern_stream_buffer_space(&buffer->container);
}

static ZeliEventLoopLink* buffer_get_link(void* object) {
    return &static_cast<ZeliStreamBuffer*>(object)->event_loop_link;
}

static bool buffer_get_level(void* object, ZeliEventLoopEvent event) {
    auto* buffer = static_cast<ZeliStreamBuffer*>(object);
    if(event == ZeliEventLoopEventIn) {
        return zeli_stream_buffer_bytes_available(buffer) > 0;
    }
    return zeli_stream_buffer_spaces_available(buffer) > 0;
}

const ZeliEventLoopContract zeli_stream_buffer_event_loop_contract = {buffer_get_link, buffer_get_level};
