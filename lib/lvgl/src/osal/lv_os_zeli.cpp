// The operating-system services on the core runtime's threads, mutexes, critical sections and thread flags.
// They live in the library itself rather than in an add-on over it: the library's global lock needs them,
// and an add-on that the library links would link back to the library, a cycle.

#include "lv_os.h"

#include "core/check.h"
#include "core/kernel.h"

static const ZeliThreadPriority lv_prio_map[] = {
    ZeliThreadPriorityLowest, ZeliThreadPriorityLow,     ZeliThreadPriorityNormal,
    ZeliThreadPriorityHigh,   ZeliThreadPriorityHighest,
};

// The thread flag a waiting sync sleeps on.
static constexpr uint32_t sync_flag = 1;

static int32_t lv_thread_zeli_callback(void* context) {
    lv_thread_t* thread = static_cast<lv_thread_t*>(context);
    thread->callback(thread->user_data);
    return 0;
}

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data) {
    zeli_check(thread);
    zeli_check(callback);
    zeli_check((unsigned)prio < sizeof(lv_prio_map) / sizeof(lv_prio_map[0]));
    thread->callback = callback;
    thread->user_data = user_data;
    thread->zeli_thread = zeli_thread_alloc_ex(name, (uint32_t)stack_size, lv_thread_zeli_callback, thread);
    zeli_thread_set_priority(thread->zeli_thread, lv_prio_map[prio]);
    zeli_thread_start(thread->zeli_thread);
    return LV_RESULT_OK;
}

// Nothing ever stops a thread of the library; a null thread is nothing to delete and is refused.
lv_result_t lv_thread_delete(lv_thread_t* thread) {
    if(thread) {
        zeli_crash("ZeliOsal: Cannot delete threads");
    }
    return LV_RESULT_INVALID;
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    mutex->zeli_mutex = zeli_mutex_alloc(ZeliMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    return zeli_mutex_acquire(mutex->zeli_mutex, ZeliWaitForever) == ZeliStatusOk ? LV_RESULT_OK
                                                                                  : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    return zeli_mutex_release(mutex->zeli_mutex) == ZeliStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    sync->sync_thread = nullptr;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    ZELI_CRITICAL_ENTER();
    const bool pending = sync->sync_pending;
    sync->sync_pending = false;
    if(!pending) {
        sync->sync_thread = zeli_thread_get_current_id();
    }
    ZELI_CRITICAL_EXIT();
    if(pending) {
        return LV_RESULT_OK;
    }
    const uint32_t flags = zeli_thread_flags_wait(sync_flag, ZeliFlagWaitAny, ZeliWaitForever);
    return (flags & ZeliFlagError) ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    ZELI_CRITICAL_ENTER();
    ZeliThreadId waiting = sync->sync_thread;
    sync->sync_thread = nullptr;
    if(!waiting) {
        sync->sync_pending = true;
    }
    ZELI_CRITICAL_EXIT();
    if(waiting) {
        zeli_thread_flags_set(waiting, sync_flag);
    }
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    LV_UNUSED(sync);
    return LV_RESULT_OK;
}
