#pragma once
// ZeliMutex: a kernel mutex with priority inheritance, or a recursive one.

#include "core/base.h"
#include "core/event_loop_link.h"
#include "core/thread.h"

typedef enum {
    ZeliMutexTypeNormal = 0,
    ZeliMutexTypeRecursive = 1,
} ZeliMutexType;

typedef struct ZeliMutex ZeliMutex;

ZeliMutex* zeli_mutex_alloc(ZeliMutexType type);
void zeli_mutex_free(ZeliMutex* mutex);
ZeliStatus zeli_mutex_acquire(ZeliMutex* mutex, uint32_t timeout);
ZeliStatus zeli_mutex_release(ZeliMutex* mutex);
ZeliThreadId zeli_mutex_get_owner(ZeliMutex* mutex);
