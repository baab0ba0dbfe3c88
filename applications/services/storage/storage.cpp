// The storage service: its state, the card's start-up and the thread that serves the request queue.

#include "storage_message.h"
#include "storages/storage_ext_sdmmc.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "power.h"

#define TAG "Storage"

// The backup partition is 256 MiB; anything above 513 MiB is a card partitioned for something else.
#define BACKUP_MAX_BYTES 0x200FFFFFull

namespace {

// The shutdown call is itself a request, so this callback holds its thread until the storage
// thread has answered.
void on_power_event(const void* message, void* context) {
    const PowerEvent* event = static_cast<const PowerEvent*>(message);
    if(event->type == PowerEventShutdown) {
        storage_common_shutdown(static_cast<Storage*>(context));
    }
}

// Card, then backup partition and its check, then main partition; each failure ends the sequence.
void storage_card_start(Storage* app) {
    StorageData* backup = &app->storage[ST_BKP];
    StorageData* main = &app->storage[ST_EXT];
    FS_Error error = storage_ext_init_bsp();
    if(error != FSE_OK) {
        ZELI_LOG_E(TAG, "Storage bsp init failed: %d", (int)error);
        return;
    }
    if(storage_ext_mount(backup) != FSE_OK) {
        ZELI_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(backup->status));
        return;
    }
    uint64_t total = 0;
    uint64_t free_bytes = 0;
    // Calls the storage's function table directly: this runs on the storage thread before
    // storage_srv enters its loop, so a queued request would wait for an answer forever.
    if(backup->fs_api->common.fs_info(backup, backup->fs_api->storage.prefix(backup), &total, &free_bytes) !=
       FSE_OK) {
        ZELI_LOG_E(TAG, "Backup check failed: %s", storage_data_status_text(backup->status));
        storage_ext_unmount(backup);
        return;
    }
    // A total of exactly 513 MiB (0x20100000) is one byte over the limit and is refused; the shift
    // by 20 then logs it as 513.
    if(total > BACKUP_MAX_BYTES) {
        ZELI_LOG_E(TAG, "Backup partition is too big, probably old partition table, size: %lluMiB",
                   (unsigned long long)(total >> 20));
        storage_ext_unmount(backup);
        return;
    }
    // Set only once the size check has passed. A failed main mount below does not undo it, so the
    // backup stays mounted and read-only.
    backup->read_only = true;
    if(storage_ext_mount(main) != FSE_OK) {
        ZELI_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(main->status));
    }
}

Storage* storage_app_alloc(void) {
    Storage* app = static_cast<Storage*>(memmgr_malloc(sizeof(Storage)));
    app->message_queue = zeli_message_queue_alloc(STORAGE_QUEUE_SIZE, sizeof(StorageMessage));
    app->shutdown_gate = zeli_event_flag_alloc();
    // The gate starts open; otherwise the first wait in storage_srv would never return.
    zeli_event_flag_set(app->shutdown_gate, STORAGE_GATE_OPEN);
    app->pubsub = zeli_pubsub_alloc();
    app->path_aliased = zeli_string_alloc();
    zeli_string_reserve(app->path_aliased, STORAGE_PATH_RESERVE);
    app->path_storage = zeli_string_alloc();
    zeli_string_reserve(app->path_storage, STORAGE_PATH_RESERVE);

    // Waits until the power service has registered itself.
    Power* power = static_cast<Power*>(zeli_record_open(RECORD_POWER));
    // The queue and the gate must exist by now, because a shutdown event may queue a request as
    // soon as the subscription stands; it is answered once storage_srv starts reading.
    zeli_pubsub_subscribe(power_get_pubsub(power), on_power_event, app);

    for(StorageData& storage : app->storage) {
        storage_data_init(&storage);
        storage_data_timestamp(&storage);
    }
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 1);
    // Both start writable and stay so when the card's start-up fails early, which is the state
    // storage_sd_make_partitions asks for.
    app->storage[ST_BKP].read_only = false;
    app->storage[ST_EXT].read_only = false;
    storage_card_start(app);
    return app;
}

} // namespace

int32_t storage_srv(void* context) {
    (void)context;
    Storage* app = storage_app_alloc();
    // Registered only after the whole start-up, so a thread waiting for the record never sees a
    // half-built Storage.
    zeli_record_create(RECORD_STORAGE, app);
    StorageMessage message;
    for(;;) {
        // NoClear leaves the flag set for the next round, so an open gate costs no waiting. Once
        // the flag is cleared the thread parks here and requests stay unanswered in the queue.
        zeli_event_flag_wait(app->shutdown_gate, STORAGE_GATE_OPEN, ZeliFlagWaitAny | ZeliFlagNoClear,
                             ZeliWaitForever);
        if(zeli_message_queue_get(app->message_queue, &message, ZeliWaitForever) == ZeliStatusOk) {
            storage_process_message(app, &message);
        }
    }
}
