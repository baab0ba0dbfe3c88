// The state of one storage: status, change stamp and the list of what is open on it.

#include "storage_i.h"

#include "core/check.h"
#include "core/memmgr.h"
#include "zeli_hal_rtc.h"

void storage_data_init(StorageData* storage) {
    zeli_check(storage);
    storage->fs_api = nullptr;
    storage->data = nullptr;
    storage->status = StorageStatusNotReady;
    storage->files = nullptr;
    storage->timestamp = 0;
    storage->read_only = false;
}

const char* storage_data_status_text(StorageStatus status) {
    switch(status) {
        case StorageStatusOK:
            return "ok";
        case StorageStatusNotReady:
            return "not ready";
        case StorageStatusNotMounted:
            return "not mounted";
        case StorageStatusNoFS:
            return "no filesystem";
        case StorageStatusNotAccessible:
            return "not accessible";
        case StorageStatusErrorInternal:
            return "internal";
    }
    return "unknown";
}

void storage_data_timestamp(StorageData* storage) {
    zeli_check(storage);
    storage->timestamp = zeli_hal_rtc_get_timestamp();
}

uint32_t storage_data_get_timestamp(StorageData* storage) {
    zeli_check(storage);
    return storage->timestamp;
}

StorageFile* storage_file_list_add(StorageData* storage, File* file, const char* path,
                                   FS_AccessMode access_mode) {
    zeli_check(storage && file && path);
    StorageFile* record = static_cast<StorageFile*>(memmgr_malloc(sizeof(StorageFile)));
    record->file = file;
    record->file_data = nullptr;
    record->path = zeli_string_alloc_set_str(path);
    record->access_mode = access_mode;
    // Appended, so that the list keeps the order of opening.
    StorageFile** tail = &storage->files;
    while(*tail) {
        tail = &(*tail)->next;
    }
    *tail = record;
    return record;
}

StorageFile* storage_file_list_find(StorageData* storage, const File* file) {
    zeli_check(storage);
    for(StorageFile* record = storage->files; record; record = record->next) {
        if(record->file == file) {
            return record;
        }
    }
    return nullptr;
}

bool storage_file_list_remove(StorageData* storage, const File* file) {
    zeli_check(storage);
    for(StorageFile** link = &storage->files; *link; link = &(*link)->next) {
        StorageFile* record = *link;
        if(record->file == file) {
            *link = record->next;
            zeli_string_free(record->path);
            memmgr_free(record);
            return true;
        }
    }
    return false;
}

bool storage_has_file(const File* file, StorageData* storage) {
    return storage_file_list_find(storage, file) != nullptr;
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* record = storage_file_list_find(storage, file);
    zeli_check(record);
    return record->file_data;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* record = storage_file_list_find(storage, file);
    zeli_check(record);
    record->file_data = file_data;
}

bool storage_path_already_open(const char* path, uint32_t access_mode, StorageData* storage) {
    zeli_check(path && storage && storage->fs_api);
    for(StorageFile* record = storage->files; record; record = record->next) {
        if(!storage->fs_api->common.equivalent_path(zeli_string_get_cstr(record->path), path)) {
            continue;
        }
        if((uint32_t)record->access_mode != access_mode || access_mode != FSAM_READ) {
            return true;
        }
    }
    return false;
}
