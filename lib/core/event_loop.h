/*
 * Gives a thread one place to wait on many sources, each answered by a callback registered with
 * its own context pointer. The loop and timer types are opaque, so callers hold only pointers from
 * the alloc functions and pass them back to the matching free functions. Watched objects connect
 * through the types in event_loop_link.h: the object notifies its link after a change, and its
 * contract lets the current level be read back.
 */
#pragma once
// ZeliEventLoop: one thread reacts to queues, stream buffers and semaphores, one-shot and periodic timers,
// a fixed-rate tick, pended callbacks, custom event bits and a stop request, without polling. A loop and its
// subscriptions and timers belong to the thread that created it; every callback runs on that thread.

#include "core/event_loop_link.h"
#include "core/message_queue.h"
#include "core/semaphore.h"
#include "core/stream_buffer.h"

#include <stdbool.h>
#include <stdint.h>

typedef enum {
    ZeliEventLoopStateStopped = 0,
    ZeliEventLoopStateRunning = 1,
} ZeliEventLoopState;

typedef enum {
    ZeliSignalExit = 0,
    ZeliSignalAboutToExit = 1,
    ZeliSignalCustom = 100,
} ZeliSignal;

typedef enum {
    ZeliEventLoopTimerTypeOnce = 0,
    ZeliEventLoopTimerTypePeriodic = 1,
} ZeliEventLoopTimerType;

typedef struct ZeliEventLoop ZeliEventLoop;
typedef struct ZeliEventLoopTimer ZeliEventLoopTimer;

// The object is untyped because one signature serves queues, stream buffers and semaphores. A
// callback shared between kinds cannot tell from the pointer which kind it received.
typedef void (*ZeliEventLoopEventCallback)(void* object, void* context);
typedef void (*ZeliEventLoopTimerCallback)(void* context);
typedef void (*ZeliEventLoopTickCallback)(void* context);
typedef void (*ZeliEventLoopPendingCallback)(void* context);
typedef void (*ZeliEventLoopCustomCallback)(uint32_t events, void* context);

ZeliEventLoop* zeli_event_loop_alloc(void);
void zeli_event_loop_free(ZeliEventLoop* loop);
void zeli_event_loop_run(ZeliEventLoop* loop);
void zeli_event_loop_stop(ZeliEventLoop* loop);
ZeliEventLoopState zeli_event_loop_get_state(ZeliEventLoop* loop);

// The event value holds a direction in its low two bits and flags in the rest. In, Edge and Once
// together make 1 | 4 | 8 = 13; masking with ZeliEventLoopEventMask gives 1 and with the flag mask
// gives 12.
void zeli_event_loop_subscribe_message_queue(ZeliEventLoop* loop, ZeliMessageQueue* queue,
                                             ZeliEventLoopEvent event, ZeliEventLoopEventCallback callback,
                                             void* context);
void zeli_event_loop_subscribe_stream_buffer(ZeliEventLoop* loop, ZeliStreamBuffer* buffer,
                                             ZeliEventLoopEvent event, ZeliEventLoopEventCallback callback,
                                             void* context);
void zeli_event_loop_subscribe_semaphore(ZeliEventLoop* loop, ZeliSemaphore* semaphore,
                                         ZeliEventLoopEvent event, ZeliEventLoopEventCallback callback,
                                         void* context);
// Takes the contract explicitly, so object types without a wrapper above can be watched too. The
// contract must belong to the object's real type: its functions receive a void pointer, and those
// in message_queue.cpp cast it without a check.
void zeli_event_loop_object_subscribe(ZeliEventLoop* loop, void* object,
                                      const ZeliEventLoopContract* contract, ZeliEventLoopEvent event,
                                      ZeliEventLoopEventCallback callback, void* context);
void zeli_event_loop_unsubscribe(ZeliEventLoop* loop, void* object);

void zeli_event_loop_tick_set(ZeliEventLoop* loop, uint32_t interval, ZeliEventLoopTickCallback callback,
                              void* context);
void zeli_event_loop_set_custom_event_callback(ZeliEventLoop* loop, ZeliEventLoopCustomCallback callback,
                                               void* context);
void zeli_event_loop_set_custom_event(ZeliEventLoop* loop, uint32_t events);
void zeli_event_loop_pend_callback(ZeliEventLoop* loop, ZeliEventLoopPendingCallback callback, void* context);

ZeliEventLoopTimer* zeli_event_loop_timer_alloc(ZeliEventLoop* loop, ZeliEventLoopTimerCallback callback,
                                                ZeliEventLoopTimerType type, void* context);
void zeli_event_loop_timer_free(ZeliEventLoopTimer* timer);
void zeli_event_loop_timer_start(ZeliEventLoopTimer* timer, uint32_t interval);
// Has no interval parameter, so a caller who wants a different interval must use
// zeli_event_loop_timer_start.
void zeli_event_loop_timer_restart(ZeliEventLoopTimer* timer);
void zeli_event_loop_timer_stop(ZeliEventLoopTimer* timer);
uint32_t zeli_event_loop_timer_get_remaining_time(const ZeliEventLoopTimer* timer);
uint32_t zeli_event_loop_timer_get_interval(const ZeliEventLoopTimer* timer);
bool zeli_event_loop_timer_is_running(const ZeliEventLoopTimer* timer);
