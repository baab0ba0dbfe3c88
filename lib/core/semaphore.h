/*
 * Declares an opaque semaphore handle whose acquire and release report through a ZeliStatus, with
 * queries for the tokens present and the room left.
 */
#pragma once
// ZeliSemaphore: two-state (maximum 1) or counting, watchable by an event loop.

#include "core/base.h"
#include "core/event_loop_link.h"

typedef struct ZeliSemaphore ZeliSemaphore;

// max_count must be above zero and initial_count must not exceed it.
ZeliSemaphore* zeli_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void zeli_semaphore_free(ZeliSemaphore* semaphore);
ZeliStatus zeli_semaphore_acquire(ZeliSemaphore* semaphore, uint32_t timeout);
ZeliStatus zeli_semaphore_release(ZeliSemaphore* semaphore);
uint32_t zeli_semaphore_get_count(ZeliSemaphore* semaphore);
uint32_t zeli_semaphore_get_space(ZeliSemaphore* semaphore);

extern const ZeliEventLoopContract zeli_semaphore_event_loop_contract;
