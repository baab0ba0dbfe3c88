/*
 * Declares the interface of an opaque thread object: callers hold only a pointer and work through
 * these functions. An object comes from one of the alloc functions, has its properties filled in
 * by the setters, and is then passed to the calls that start, join and free it. The thread's body,
 * state changes, signals and standard output reach client code through function pointers, each
 * given an untyped context that the receiver casts back to its own type.
 */
#pragma once
// ZeliThread: a named kernel task with its own stack, body callback, priority, state machine, application
// id, heap accounting and buffered standard output.

#include "core/base.h"
#include "core/zeli_string.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// Zero is Stopped, so zero-filled storage reads as a stopped thread. The numbers do not follow a
// thread's life: Stopping (1) lies below Starting (2), so compare states for equality, not with <
// or >.
typedef enum {
    ZeliThreadStateStopped = 0,
    ZeliThreadStateStopping = 1,
    ZeliThreadStateStarting = 2,
    ZeliThreadStateRunning = 3,
} ZeliThreadState;

// Lowest (14) to Highest (18) are consecutive, which leaves two steps on either side of Normal
// (16). Idle, Init and Isr stand apart from that band.
typedef enum {
    ZeliThreadPriorityIdle = 0,
    ZeliThreadPriorityInit = 4,
    ZeliThreadPriorityLowest = 14,
    ZeliThreadPriorityLow = 15,
    ZeliThreadPriorityNormal = 16,
    ZeliThreadPriorityHigh = 17,
    ZeliThreadPriorityHighest = 18,
    ZeliThreadPriorityIsr = 31,
} ZeliThreadPriority;

typedef struct ZeliThread ZeliThread;
// As a plain void*, an id accepts any object pointer without a cast, so the compiler cannot catch
// a ZeliThread* passed where an id is expected. Convert with zeli_thread_get_id.
typedef void* ZeliThreadId;

typedef int32_t (*ZeliThreadCallback)(void* context);
typedef void (*ZeliThreadStateCallback)(ZeliThread* thread, ZeliThreadState state, void* context);
// The result tells the sender whether the signal was handled; arg belongs to the one signal,
// context to the registration.
typedef bool (*ZeliThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*ZeliThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*ZeliThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout, void* context);

void zeli_thread_init(void);

ZeliThread* zeli_thread_alloc(void);
ZeliThread* zeli_thread_alloc_ex(const char* name, uint32_t stack_size, ZeliThreadCallback callback,
                                 void* context);
ZeliThread* zeli_thread_alloc_service(const char* name, uint32_t stack_size, ZeliThreadCallback callback,
                                      void* context);
void zeli_thread_free(ZeliThread* thread);

void zeli_thread_set_name(ZeliThread* thread, const char* name);
void zeli_thread_set_appid(ZeliThread* thread, const char* appid);
void zeli_thread_set_stack_size(ZeliThread* thread, size_t stack_size);
void zeli_thread_set_callback(ZeliThread* thread, ZeliThreadCallback callback);
void zeli_thread_set_context(ZeliThread* thread, void* context);
void zeli_thread_set_priority(ZeliThread* thread, ZeliThreadPriority priority);
void zeli_thread_set_current_priority(ZeliThreadPriority priority);
// Takes no context, unlike the signal and stdout setters: a state callback that needs one also
// takes a call to zeli_thread_set_state_context.
void zeli_thread_set_state_callback(ZeliThread* thread, ZeliThreadStateCallback callback);
void zeli_thread_set_state_context(ZeliThread* thread, void* context);
void zeli_thread_set_signal_callback(ZeliThread* thread, ZeliThreadSignalCallback callback, void* context);
void zeli_thread_set_stdout_callback(ZeliThread* thread, ZeliThreadStdoutWriteCallback callback,
                                     void* context);

ZeliThreadState zeli_thread_get_state(ZeliThread* thread);
ZeliThreadSignalCallback zeli_thread_get_signal_callback(const ZeliThread* thread);
void* zeli_thread_get_signal_context(const ZeliThread* thread);
int32_t zeli_thread_get_return_code(ZeliThread* thread);
ZeliThreadId zeli_thread_get_id(ZeliThread* thread);
ZeliThreadId zeli_thread_get_current_id(void);
ZeliThread* zeli_thread_get_current(void);
const char* zeli_thread_get_name(ZeliThreadId id);
const char* zeli_thread_get_appid(ZeliThreadId id);
size_t zeli_thread_get_heap_size(ZeliThread* thread);
bool zeli_thread_is_service(const ZeliThread* thread);

void zeli_thread_start(ZeliThread* thread);
bool zeli_thread_join(ZeliThread* thread);
void zeli_thread_yield(void);
// Sends a signal to a thread's signal callback; returns whether it was handled.
bool zeli_thread_signal(ZeliThread* thread, uint32_t signal, void* arg);

uint32_t zeli_thread_flags_set(ZeliThreadId thread_id, uint32_t flags);
uint32_t zeli_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// Runs the reaper forever on the calling thread.
void zeli_thread_scrub(void);

size_t __zeli_thread_stdout_write(ZeliThread* thread, const char* data, size_t size);
int32_t __zeli_thread_stdout_flush(ZeliThread* thread);
