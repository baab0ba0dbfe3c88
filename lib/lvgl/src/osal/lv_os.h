#pragma once
// The graphics layer's operating-system services: threads, a mutex, a one-waiter thread sync, and the one
// global lock of the library. They are implemented on the core runtime (lv_os_zeli.cpp).

#include "../misc/lv_types.h"
#include "core/mutex.h"
#include "core/thread.h"

typedef enum {
    LV_THREAD_PRIO_LOWEST,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

typedef struct {
    ZeliThread* zeli_thread;
    void (*callback)(void*);
    void* user_data;
} lv_thread_t;

typedef struct {
    ZeliMutex* zeli_mutex; // normal, not recursive
} lv_mutex_t;

typedef struct {
    ZeliThreadId sync_thread; // the thread waiting, or null
    bool sync_pending;        // a signal came while nobody waited
} lv_thread_sync_t;

// Starts a thread named `name` that runs `callback(user_data)`. Thread and callback must be given.
lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data);
// Threads are never deleted: a thread given here stops the system.
lv_result_t lv_thread_delete(lv_thread_t* thread);

lv_result_t lv_mutex_init(lv_mutex_t* mutex);
// Waits without limit.
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);

// One thread waits, another signals; a signal with nobody waiting is kept for the next wait (once: two such
// signals let one wait through).
lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);

// The library's global lock, made by lv_init: one mutex, not recursive. The timer handler holds it for its
// whole pass, so timer, animation and event callbacks run under it and must not take it again.
void lv_lock(void);
void lv_unlock(void);
// Creates the global lock (part of lv_init).
void lv_os_init(void);
// Frees the global lock (part of lv_deinit).
void lv_os_deinit(void);
