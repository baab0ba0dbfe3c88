// Threads: ordinary threads from the heap, service threads from the permanent pool, the thread body with its
// state machine, the reaper on the "Init" thread, thread flags and buffered standard output.

#include "core/thread.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/message_queue.h"
#include "kern.h"
#include "zeli_hal_memory.h"

#include <cstring>
#include <new>

#define TAG "ZeliThread"

// Thread-local slot of every kernel task started here that holds its ZeliThread.
#define ZELI_THREAD_TLS_SLOT 1
// Notification slot of the thread flags.
#define ZELI_THREAD_FLAGS_SLOT 1
// In bytes: 0x3FFFC is 262140, which is 65535 four-byte words.
#define ZELI_THREAD_STACK_SIZE_MAX 0x3FFFCu

// Text waits in buffer until a flush passes it to write_callback, or to the log when no callback
// is set.
typedef struct {
    ZeliThreadStdoutWriteCallback write_callback;
    ZeliString* buffer;
    void* context;
} ZeliThreadStdout;

typedef struct {
    ZeliThreadStdinReadCallback read_callback;
    ZeliString* unread_buffer;
    void* context;
} ZeliThreadStdin;

// A start moves the state from Stopped to Starting, the thread's own body moves it to Running and
// then Stopping, and the reaper returns it to Stopped. Most settings can be changed only while the
// thread is stopped.
struct ZeliThread {
    // Must stay the first member: the ZeliThread pointer, the kernel task handle and the
    // ZeliThreadId are used as one and the same address.
    KernTaskRecord container;
    void* stack_buffer;
    // Volatile because zeli_thread_join polls it while other threads change it.
    volatile ZeliThreadState state;
    int32_t ret;
    ZeliThreadCallback callback;
    void* context;
    ZeliThreadStateCallback state_callback;
    void* state_context;
    ZeliThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    ZeliThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    ZeliThreadStdout output;
    ZeliThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
};

// Carries pointers to finished threads from zeli_thread_body to zeli_thread_scrub.
static ZeliMessageQueue* zeli_thread_scrub_message_queue = nullptr;

// Must run before a thread can finish, since the end of each thread body puts into this queue.
// When its 8 places are taken, the next finishing thread waits until the reaper has removed one.
void zeli_thread_init(void) {
    zeli_thread_scrub_message_queue = zeli_message_queue_alloc(8, sizeof(ZeliThread*));
    kern_object_set_name(zeli_thread_scrub_message_queue, "finished threads");
}

// The state is stored first, so the callback already sees the new value. It runs on whichever
// thread makes the change: the starter for Starting, the thread itself for Running and Stopping,
// the reaper for Stopped.
static void zeli_thread_set_state(ZeliThread* thread, ZeliThreadState state) {
    thread->state = state;
    if(thread->state_callback) {
        thread->state_callback(thread, state, thread->state_context);
    }
}

static void zeli_thread_init_common(ZeliThread* thread) {
    thread->output.buffer = zeli_string_alloc();
    thread->input.unread_buffer = zeli_string_alloc();
    ZeliThread* parent = nullptr;
    // Before the kernel runs there is no current thread to inherit an appid from. Afterwards a new
    // thread gets its own copy of its creator's appid.
    if(!kern_is_started()) {
        thread->appid = memmgr_strdup("driver");
    } else {
        parent = zeli_thread_get_current();
        if(parent && parent->appid) {
            thread->appid = memmgr_strdup(parent->appid);
        } else {
            thread->appid = memmgr_strdup("unknown");
        }
    }
    switch(zeli_hal_memory_get_heap_track_mode()) {
        case ZeliHalMemoryHeapTrackModeAll:
            thread->heap_trace_enabled = true;
            break;
        case ZeliHalMemoryHeapTrackModeTree:
            // Tracing passes from creator to created thread, so tracing one thread covers its
            // descendants; without a creator it is off.
            thread->heap_trace_enabled = parent ? parent->heap_trace_enabled : false;
            break;
        default:
            thread->heap_trace_enabled = false;
            break;
    }
    thread->priority = ZeliThreadPriorityNormal;
    thread->state = ZeliThreadStateStopped;
}

ZeliThread* zeli_thread_alloc(void) {
    ZeliThread* thread = static_cast<ZeliThread*>(memmgr_malloc(sizeof(ZeliThread)));
    zeli_thread_init_common(thread);
    return thread;
}

ZeliThread* zeli_thread_alloc_ex(const char* name, uint32_t stack_size, ZeliThreadCallback callback,
                                 void* context) {
    ZeliThread* thread = zeli_thread_alloc();
    zeli_thread_set_name(thread, name);
    zeli_thread_set_stack_size(thread, stack_size);
    zeli_thread_set_callback(thread, callback);
    zeli_thread_set_context(thread, context);
    return thread;
}

ZeliThread* zeli_thread_alloc_service(const char* name, uint32_t stack_size, ZeliThreadCallback callback,
                                      void* context) {
    ZeliThread* thread = static_cast<ZeliThread*>(memmgr_alloc_from_pool(sizeof(ZeliThread)));
    // Set directly because zeli_thread_set_stack_size would take the stack from the heap instead
    // of the pool.
    thread->stack_buffer = memmgr_alloc_from_pool(stack_size);
    thread->stack_size = stack_size;
    zeli_thread_init_common(thread);
    thread->is_service = true;
    zeli_thread_set_name(thread, name);
    zeli_thread_set_callback(thread, callback);
    zeli_thread_set_context(thread, context);
    return thread;
}

void zeli_thread_free(ZeliThread* thread) {
    zeli_check(thread);
    zeli_check(!thread->is_service);
    // Stopped means either not started or already deleted by the reaper, so no kernel task is
    // still using the stack or the record freed below.
    zeli_check(thread->state == ZeliThreadStateStopped);
    memmgr_free(thread->name);
    memmgr_free(thread->appid);
    memmgr_free(thread->stack_buffer);
    zeli_string_free(thread->output.buffer);
    zeli_string_free(thread->input.unread_buffer);
    memmgr_free(thread);
}

// Stores a private copy, so the caller may reuse its text afterwards; null clears the field. The
// old copy is freed first, so text must not point into it.
static void replace_text(char** field, const char* text) {
    memmgr_free(*field);
    *field = text ? memmgr_strdup(text) : nullptr;
}

void zeli_thread_set_name(ZeliThread* thread, const char* name) {
    zeli_check(thread);
    zeli_check(thread->state == ZeliThreadStateStopped);
    replace_text(&thread->name, name);
}

void zeli_thread_set_appid(ZeliThread* thread, const char* appid) {
    zeli_check(thread);
    zeli_check(thread->state == ZeliThreadStateStopped);
    replace_text(&thread->appid, appid);
}

// Takes bytes, in multiples of 4 because zeli_thread_start converts them to words. The previous
// stack is given up, which is possible only because a stopped thread is not running on it.
void zeli_thread_set_stack_size(ZeliThread* thread, size_t stack_size) {
    zeli_check(thread);
    zeli_check(thread->state == ZeliThreadStateStopped);
    zeli_check(stack_size > 0);
    zeli_check(stack_size <= ZELI_THREAD_STACK_SIZE_MAX);
    zeli_check(stack_size % 4 == 0);
    zeli_check(!thread->is_service);
    memmgr_free(thread->stack_buffer);
    thread->stack_buffer = memmgr_malloc(stack_size);
    thread->stack_size = stack_size;
}

void zeli_thread_set_callback(ZeliThread* thread, ZeliThreadCallback callback) {
    zeli_check(thread);
    zeli_check(thread->state == ZeliThreadStateStopped);
    thread->callback = callback;
}

void zeli_thread_set_context(ZeliThread* thread, void* context) {
    zeli_check(thread);
    zeli_check(thread->state == ZeliThreadStateStopped);
    thread->context = context;
}

void zeli_thread_set_priority(ZeliThread* thread, ZeliThreadPriority priority) {
    zeli_check(thread);
    zeli_check(thread->state == ZeliThreadStateStopped);
    // The unsigned cast lets one comparison cover both ends: -1 becomes 4294967295 and is refused
    // like 32.
    zeli_check((uint32_t)priority <= 31);
    thread->priority = priority;
}

void zeli_thread_set_current_priority(ZeliThreadPriority priority) {
    zeli_check((uint32_t)priority <= 31);
    // Only the running task changes; thread->priority keeps its value and applies again at the
    // next start.
    kern_task_set_priority(nullptr, (uint32_t)priority);
}

void zeli_thread_set_state_callback(ZeliThread* thread, ZeliThreadStateCallback callback) {
    zeli_check(thread);
    zeli_check(thread->state == ZeliThreadStateStopped);
    thread->state_callback = callback;
}

void zeli_thread_set_state_context(ZeliThread* thread, void* context) {
    zeli_check(thread);
    zeli_check(thread->state == ZeliThreadStateStopped);
    thread->state_context = context;
}

void zeli_thread_set_signal_callback(ZeliThread* thread, ZeliThreadSignalCallback callback, void* context) {
    zeli_check(thread);
    // A running thread may replace its own handler, but not that of another running thread.
    zeli_check(thread->state == ZeliThreadStateStopped || thread == zeli_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

void zeli_thread_set_stdout_callback(ZeliThread* thread, ZeliThreadStdoutWriteCallback callback,
                                     void* context) {
    zeli_check(thread);
    zeli_check(thread->state == ZeliThreadStateStopped || thread == zeli_thread_get_current());
    // Text already buffered belongs to the old callback, so it is written out before the switch.
    __zeli_thread_stdout_flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

ZeliThreadState zeli_thread_get_state(ZeliThread* thread) {
    zeli_check(thread);
    return thread->state;
}

ZeliThreadSignalCallback zeli_thread_get_signal_callback(const ZeliThread* thread) {
    zeli_check(thread);
    return thread->signal_callback;
}

void* zeli_thread_get_signal_context(const ZeliThread* thread) {
    zeli_check(thread);
    return thread->signal_context;
}

int32_t zeli_thread_get_return_code(ZeliThread* thread) {
    zeli_check(thread);
    // ret is settled only once the thread has stopped, so join before asking.
    zeli_check(thread->state == ZeliThreadStateStopped);
    return thread->ret;
}

ZeliThreadId zeli_thread_get_id(ZeliThread* thread) {
    zeli_check(thread);
    return thread;
}

ZeliThreadId zeli_thread_get_current_id(void) {
    return kern_task_current();
}

// Null when no task is running, and also for a task that was not started through
// zeli_thread_start, because its slot was not filled by zeli_thread_body.
ZeliThread* zeli_thread_get_current(void) {
    KernTask task = kern_task_current();
    if(!task) {
        return nullptr;
    }
    return static_cast<ZeliThread*>(kern_task_tls_get(task, ZELI_THREAD_TLS_SLOT));
}

// Accepts an id only if the task's slot points back to the same address. This keeps a kernel task
// without a ZeliThread from being read as one.
static ZeliThread* thread_of_id(ZeliThreadId id) {
    if(!id) {
        return nullptr;
    }
    KernTask task = static_cast<KernTask>(id);
    if(!task->impl) {
        return nullptr;
    }
    ZeliThread* thread = static_cast<ZeliThread*>(kern_task_tls_get(task, ZELI_THREAD_TLS_SLOT));
    return thread == id ? thread : nullptr;
}

const char* zeli_thread_get_name(ZeliThreadId id) {
    ZeliThread* thread = thread_of_id(id);
    return thread ? thread->name : nullptr;
}

const char* zeli_thread_get_appid(ZeliThreadId id) {
    // In an interrupt the id is ignored and the answer is fixed.
    if(zeli_kernel_is_isr()) {
        return "system";
    }
    ZeliThread* thread = thread_of_id(id);
    return thread && thread->appid ? thread->appid : "system";
}

size_t zeli_thread_get_heap_size(ZeliThread* thread) {
    zeli_check(thread);
    // Written at the end of a traced run; without tracing it is not updated.
    return thread->heap_size;
}

bool zeli_thread_is_service(const ZeliThread* thread) {
    zeli_check(thread);
    return thread->is_service;
}

// Entry point of each task made by zeli_thread_start. It ties the task to its ZeliThread, runs the
// callback between the state changes, then leaves its own deletion to the reaper, since a task
// cannot release the stack it is standing on.
static void zeli_thread_body(void* context) {
    ZeliThread* thread = static_cast<ZeliThread*>(context);
    zeli_check(thread);
    zeli_check(kern_task_tls_get(nullptr, ZELI_THREAD_TLS_SLOT) == nullptr);
    // Done before the first state change, so that a state callback can already use
    // zeli_thread_get_current.
    kern_task_tls_set(nullptr, ZELI_THREAD_TLS_SLOT, thread);

    zeli_check(thread->state == ZeliThreadStateStarting);
    zeli_thread_set_state(thread, ZeliThreadStateRunning);

    if(thread->heap_trace_enabled) {
        memmgr_heap_enable_thread_trace(thread);
    }

    thread->ret = thread->callback(thread->context);

    if(thread->is_service) {
        zeli_crash("Service threads MUST NOT return");
    }

    if(thread->heap_trace_enabled) {
        zeli_delay_ms(33);
        thread->heap_size = memmgr_heap_get_thread_memory(thread);
        zeli_log_print_format(thread->heap_size ? ZeliLogLevelError : ZeliLogLevelInfo, TAG,
                              "%s allocation balance: %zu", thread->name ? thread->name : "Thread",
                              thread->heap_size);
        memmgr_heap_disable_thread_trace(thread);
    }

    zeli_check(thread->state == ZeliThreadStateRunning);
    // Writes out what the callback left in the buffer while the thread still counts as running.
    __zeli_thread_stdout_flush(thread);
    zeli_thread_set_state(thread, ZeliThreadStateStopping);

    // Once this put succeeds, the reaper may delete the task at any moment, so work that has to
    // happen must come before it.
    zeli_check(zeli_message_queue_put(zeli_thread_scrub_message_queue, &thread, ZeliWaitForever) ==
               ZeliStatusOk);
    // Parks the task until the reaper deletes it; running on past this point is an error.
    kern_task_suspend(nullptr);
    zeli_crash("You are doing it wrong");
}

void zeli_thread_start(ZeliThread* thread) {
    zeli_check(thread);
    zeli_check(thread->callback);
    zeli_check(thread->state == ZeliThreadStateStopped);
    zeli_check(thread->stack_size > 0);
    // Set before the task is created, because the new task may run at once and its body insists on
    // Starting.
    zeli_thread_set_state(thread, ZeliThreadStateStarting);
    KernTask handle =
        kern_task_create(&thread->container, thread->name, (uint32_t)(thread->stack_size / 4),
                         (uint32_t)thread->priority, zeli_thread_body, thread, thread->stack_buffer);
    zeli_check(handle == &thread->container);
}

// Polls every 2 ticks until the reaper has set Stopped, and returns at once for a thread that was
// not started. It must not be called on the thread that runs zeli_thread_scrub, for instance from
// a Stopped callback, as the state could then no longer advance.
bool zeli_thread_join(ZeliThread* thread) {
    zeli_check(thread);
    zeli_check(!thread->is_service);
    zeli_check(thread != zeli_thread_get_current());
    while(thread->state != ZeliThreadStateStopped) {
        zeli_delay_tick(2);
    }
    return true;
}

void zeli_thread_yield(void) {
    zeli_check(!zeli_kernel_is_isr());
    kern_task_yield();
}

// The handler runs on the caller's thread, not on the target's, so it must cope with running
// beside it. False is also the answer when no handler is set.
bool zeli_thread_signal(ZeliThread* thread, uint32_t signal, void* arg) {
    zeli_check(thread);
    if(thread->signal_callback) {
        return thread->signal_callback(signal, arg, thread->signal_context);
    }
    return false;
}

// The reaper loop, which does not return. It alone turns a finished thread back into a stopped
// one.
void zeli_thread_scrub(void) {
    for(;;) {
        ZeliThread* thread = nullptr;
        zeli_check(zeli_message_queue_get(zeli_thread_scrub_message_queue, &thread, ZeliWaitForever) ==
                   ZeliStatusOk);
        zeli_check(kern_task_tls_get(&thread->container, ZELI_THREAD_TLS_SLOT) == thread);
        // zeli_thread_body expects an empty slot when the same thread is started again.
        kern_task_tls_set(&thread->container, ZELI_THREAD_TLS_SLOT, nullptr);
        kern_task_delete(&thread->container);
        // Must come after the deletion: Stopped releases joiners and permits a restart or a free,
        // which would pull the record and stack from under a live task.
        zeli_thread_set_state(thread, ZeliThreadStateStopped);
    }
}

uint32_t zeli_thread_flags_set(ZeliThreadId thread_id, uint32_t flags) {
    // Error codes share the value range of the flags, so bits of ZeliFlagError cannot be used as
    // flags.
    if(!thread_id || (flags & ZeliFlagError)) {
        return ZeliFlagErrorParameter;
    }
    KernTask task = static_cast<KernTask>(thread_id);
    uint32_t previous = 0;
    if(zeli_kernel_is_isr()) {
        int woken = 0;
        kern_notify_from_isr(task, ZELI_THREAD_FLAGS_SLOT, flags, KernNotifySetBits, &previous, &woken);
    } else {
        kern_notify(task, ZELI_THREAD_FLAGS_SLOT, flags, KernNotifySetBits, &previous);
    }
    // Worked out from the word before the call: 0x1 already set and 0x4 added give 0x5, even if
    // the target has meanwhile consumed them.
    return previous | flags;
}

// The awaited bits stay in the notification word until the wait is satisfied, so a wait for all of several
// bits that times out leaves the bits that did arrive for the next wait.
uint32_t zeli_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(zeli_kernel_is_isr()) {
        return ZeliFlagErrorISR;
    }
    if(flags & ZeliFlagError) {
        return ZeliFlagErrorParameter;
    }
    const bool wait_all = options & ZeliFlagWaitAll;
    // For flags 0x3 and a word of 0x1, waiting for any is satisfied and waiting for all is not.
    auto satisfied = [&](uint32_t word) { return wait_all ? (word & flags) == flags : (word & flags) != 0; };
    // Clears only the awaited bits but returns the whole word as it was: with flags 0x3 and a word
    // of 0x7 the caller gets 0x7, and 0x4 stays set.
    auto take = [&](uint32_t word) {
        if(!(options & ZeliFlagNoClear)) {
            kern_notify_value_clear(nullptr, ZELI_THREAD_FLAGS_SLOT, flags);
        }
        return word;
    };
    const uint32_t start = zeli_get_tick();
    uint32_t word = 0;
    // Reads the word without blocking. The result is ignored because bits left by an earlier wait
    // count even if no new notification is pending.
    kern_notify_wait(ZELI_THREAD_FLAGS_SLOT, 0, 0, &word, 0);
    if(satisfied(word)) {
        return take(word);
    }
    if(timeout == 0) {
        return ZeliFlagErrorResource;
    }
    // A notification may bring only some of the bits, so each round waits for the time left. If
    // 0x1 of an awaited 0x3 comes after 30 of 100 ticks, the next wait gets 70.
    for(;;) {
        uint32_t remaining = ZeliWaitForever;
        if(timeout != ZeliWaitForever) {
            uint32_t elapsed = zeli_get_tick() - start;
            remaining = elapsed >= timeout ? 0 : timeout - elapsed;
        }
        if(remaining == 0 || !kern_notify_wait(ZELI_THREAD_FLAGS_SLOT, 0, 0, &word, remaining)) {
            return ZeliFlagErrorTimeout;
        }
        if(satisfied(word)) {
            return take(word);
        }
    }
}

// Bypasses the buffer and reports the full size, whatever the receiver did with the data.
size_t __zeli_thread_stdout_write(ZeliThread* thread, const char* data, size_t size) {
    zeli_check(thread);
    if(thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        zeli_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
    return size;
}

int32_t __zeli_thread_stdout_flush(ZeliThread* thread) {
    zeli_check(thread);
    ZeliString* buffer = thread->output.buffer;
    if(buffer && !zeli_string_empty(buffer)) {
        __zeli_thread_stdout_write(thread, zeli_string_get_cstr(buffer), zeli_string_size(buffer));
        // Emptied only after the write, because the callback is given the buffer's own text; a
        // callback that needs it later must copy it.
        zeli_string_reset(buffer);
    }
    return 0;
}
