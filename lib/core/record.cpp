/*
 * Maps names to published objects and lets a thread sleep until the object it asks for exists.
 * Whichever of create and open comes first makes the entry with its event flag; create then stores
 * the data and raises the ready flag that open waits on. One mutex guards the map and is released
 * during that wait, so a creator can get in. Entries are not erased here, so pointers to them stay
 * usable after unlocking. zeli_record_init must run before the other calls.
 */
#include "core/record.h"

#include "core/check.h"
#include "core/event_flag.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/mutex.h"
#include "core/printf.h"
#include "core/thread.h"
#include "kern.h"

#include <cstring>
#include <map>

typedef enum {
    ZeliRecordFlagReady = 1,
    ZeliRecordFlagReleased = 2,
} ZeliRecordFlag;

struct ZeliRecordData {
    ZeliThreadId owner;
    ZeliEventFlag* flags;
    void* data;
    uint16_t holders_count;
    uint16_t pending_count;
    uint16_t waiting_count;
};

// Compares text, not pointers, so equal names at different addresses find the same entry.
struct NameLess {
    bool operator()(const char* a, const char* b) const {
        return strcmp(a, b) < 0;
    }
};

using RecordDict = std::map<const char*, ZeliRecordData, NameLess,
                            MemmgrAllocator<std::pair<const char* const, ZeliRecordData>>>;

struct ZeliRecord {
    ZeliMutex* mutex;
    RecordDict records;
};

static ZeliRecord* zeli_record = nullptr;

void zeli_record_init(void) {
    zeli_record = memmgr_new<ZeliRecord>();
    zeli_record->mutex = zeli_mutex_alloc(ZeliMutexTypeNormal);
}

void zeli_record_lock(void) {
    zeli_check(zeli_mutex_acquire(zeli_record->mutex, ZeliWaitForever) == ZeliStatusOk);
}

void zeli_record_unlock(void) {
    zeli_check(zeli_mutex_release(zeli_record->mutex) == ZeliStatusOk);
}

// The caller must hold the registry mutex, as this may insert. The reference survives later
// insertions because std::map does not move its nodes.
static ZeliRecordData& get_or_create(const char* name) {
    auto it = zeli_record->records.find(name);
    if(it == zeli_record->records.end()) {
        ZeliRecordData entry{};
        entry.flags = zeli_event_flag_alloc();
        // Named after the record, so that a wait for a record that never comes reads as such.
        char label[64];
        zeli_snprintf(label, sizeof(label), "record %s", name);
        kern_object_set_name(entry.flags, label);
        it = zeli_record->records.emplace(name, entry).first;
    }
    return it->second;
}

void zeli_record_create(const char* name, void* data) {
    zeli_check(zeli_record);
    zeli_check(name);
    zeli_check(data);
    zeli_record_lock();
    ZeliRecordData& entry = get_or_create(name);
    // An entry made by an early open has neither owner nor data and passes; a second create under
    // the same name stops here.
    zeli_check(entry.owner == nullptr);
    zeli_check(entry.data == nullptr);
    zeli_check(entry.pending_count == 0);
    entry.owner = zeli_thread_get_current_id();
    entry.data = data;
    ZeliEventFlag* flags = entry.flags;
    zeli_record_unlock();
    // Raised after unlocking, so that a woken opener does not run straight into a held mutex.
    zeli_event_flag_set(flags, ZeliRecordFlagReady);
}

void* zeli_record_open(const char* name) {
    return zeli_record_open_ex(name, ZeliWaitForever);
}

void* zeli_record_open_ex(const char* name, uint32_t timeout) {
    zeli_check(zeli_record);
    zeli_check(name);
    // Taken before the lock, so time spent waiting for the mutex counts against the timeout.
    const uint32_t start = zeli_get_tick();
    zeli_record_lock();
    ZeliRecordData* entry = &get_or_create(name);
    zeli_check(entry->waiting_count < UINT16_MAX);
    entry->waiting_count++;
    ZeliEventFlag* flags = entry->flags;
    zeli_record_unlock();

    void* result = nullptr;
    for(;;) {
        uint32_t remaining = ZeliWaitForever;
        if(timeout != ZeliWaitForever) {
            // Unsigned subtraction survives a wrap of the tick counter: start 0xFFFFFFF0 and now
            // 0x10 give 32 ticks, which leaves 68 of a timeout of 100.
            uint32_t elapsed = zeli_get_tick() - start;
            remaining = elapsed >= timeout ? 0 : timeout - elapsed;
        }
        // The ready flag is left up, so other waiters and later opens get through as well.
        uint32_t got =
            zeli_event_flag_wait(flags, ZeliRecordFlagReady, ZeliFlagWaitAny | ZeliFlagNoClear, remaining);
        if(got & ZeliFlagError) {
            if(timeout == ZeliWaitForever) {
                zeli_crash();
            }
            zeli_check(got == (remaining == 0 ? ZeliFlagErrorResource : ZeliFlagErrorTimeout));
            break;
        }
        zeli_record_lock();
        if(entry->data) {
            zeli_check(entry->holders_count < UINT16_MAX);
            entry->holders_count++;
            result = entry->data;
        }
        zeli_record_unlock();
        if(result) {
            break;
        }
    }

    zeli_record_lock();
    if(entry->waiting_count == 0) {
        zeli_crash("Waiting count mismatch");
    }
    entry->waiting_count--;
    zeli_record_unlock();
    return result;
}

void zeli_record_close(const char* name) {
    zeli_check(zeli_record);
    zeli_check(name);
    zeli_record_lock();
    auto it = zeli_record->records.find(name);
    zeli_check(it != zeli_record->records.end());
    ZeliRecordData& entry = it->second;
    if(entry.pending_count) {
        if(--entry.pending_count == 0) {
            zeli_event_flag_set(entry.flags, ZeliRecordFlagReleased);
        }
    } else if(entry.holders_count) {
        entry.holders_count--;
    } else {
        zeli_crash("Closed more times than opened");
    }
    zeli_record_unlock();
}

uint16_t zeli_record_get_holders_count(const char* name) {
    zeli_check(zeli_record && name);
    zeli_record_lock();
    auto it = zeli_record->records.find(name);
    // Asking about an unknown name gives 0 and, unlike open, does not create an entry.
    uint16_t n = it == zeli_record->records.end() ? 0 : it->second.holders_count;
    zeli_record_unlock();
    return n;
}
