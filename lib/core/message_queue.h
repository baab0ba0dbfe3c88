/*
 * Passes messages as untyped pointers, so a put or get buffer must match the message size, which
 * is fixed together with the capacity at allocation; the exported contract is what ties the queue
 * to an event loop.
 */
#pragma once
// ZeliMessageQueue: fixed-size messages copied in and out, watchable by an event loop.

#include "core/base.h"
#include "core/event_loop_link.h"

typedef struct ZeliMessageQueue ZeliMessageQueue;

ZeliMessageQueue* zeli_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
ZeliStatus zeli_message_queue_put(ZeliMessageQueue* queue, const void* msg, uint32_t timeout);
ZeliStatus zeli_message_queue_get(ZeliMessageQueue* queue, void* msg, uint32_t timeout);
uint32_t zeli_message_queue_get_count(ZeliMessageQueue* queue);
uint32_t zeli_message_queue_get_space(ZeliMessageQueue* queue);
uint32_t zeli_message_queue_get_message_size(ZeliMessageQueue* queue);

extern const ZeliEventLoopContract zeli_message_queue_event_loop_contract;
