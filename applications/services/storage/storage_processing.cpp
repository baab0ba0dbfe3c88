// The storage thread's handling of one request: which storage a path belongs to, the alias folders, the
// open-file and read-only rules, and the call into the storage's volume.

#include "storage_message.h"
#include "storages/storage_ext_sdmmc.h"

#include "core/check.h"
#include "core/log.h"
#include "core/thread.h"

#include <cstring>

#define TAG "StorageProcessing"

#define STORAGE_PREFIX_LENGTH 4u
#define ALIAS_DATA "/data"
#define ALIAS_ASSETS "/assets"
#define APPS_DATA "/ext/apps_data"
#define APPS_ASSETS "/ext/apps_assets"

namespace {

// Open modes that may create or truncate the file: opening with one of them changes the storage.
constexpr uint32_t kChangingOpenModes =
    FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND | FSOM_CREATE_NEW | FSOM_CREATE_ALWAYS;

void set_error(File* file, FS_Error error) {
    file->error_id = error;
    file->internal_error_id = 0;
}

// The storage that serves `path`: FSE_INVALID_NAME outside both, FSE_NOT_READY while it is not mounted.
FS_Error storage_get_data(Storage* app, const char* path, StorageData** storage) {
    const StorageType type = storage_get_type_by_path(path);
    if(type == ST_MAX) {
        return FSE_INVALID_NAME;
    }
    StorageData* data = &app->storage[type];
    if(data->status != StorageStatusOK) {
        return FSE_NOT_READY;
    }
    *storage = data;
    return FSE_OK;
}

// The path in the volume's own form: its prefix, then the path after "/ext" or "/bkp".
const char* cstr_storage_path(StorageData* storage, const char* path, ZeliString* out) {
    zeli_check(storage->fs_api);
    const size_t length = strlen(path);
    zeli_string_set_str(out, storage->fs_api->storage.prefix(storage));
    zeli_string_cat_str(out, length > STORAGE_PREFIX_LENGTH ? path + STORAGE_PREFIX_LENGTH : "");
    return zeli_string_get_cstr(out);
}

StorageData* storage_of_file(Storage* app, const File* file) {
    for(StorageData& storage : app->storage) {
        if(storage_has_file(file, &storage)) {
            return &storage;
        }
    }
    return nullptr;
}

// The storage holding an open object of the given kind; FSE_INVALID_PARAMETER into the file otherwise.
StorageData* storage_of_open(Storage* app, File* file, FileType type) {
    StorageData* storage = storage_of_file(app, file);
    if(!storage || file->type != type) {
        set_error(file, FSE_INVALID_PARAMETER);
        return nullptr;
    }
    return storage;
}

FS_Error internal_stat(Storage* app, const char* path, FileInfo* info) {
    StorageData* storage;
    FS_Error error = storage_get_data(app, path, &storage);
    if(error != FSE_OK) {
        return error;
    }
    ZeliString* volume_path = zeli_string_alloc();
    error = storage->fs_api->common.stat(storage, cstr_storage_path(storage, path, volume_path), info);
    zeli_string_free(volume_path);
    return error;
}

FS_Error internal_mkdir(Storage* app, const char* path) {
    StorageData* storage;
    FS_Error error = storage_get_data(app, path, &storage);
    if(error != FSE_OK) {
        return error;
    }
    if(storage->read_only) {
        return FSE_DENIED;
    }
    storage_data_timestamp(storage);
    ZeliString* volume_path = zeli_string_alloc();
    error = storage->fs_api->common.mkdir(storage, cstr_storage_path(storage, path, volume_path));
    zeli_string_free(volume_path);
    return error;
}

// Whether `path` is the alias itself or lies under it ("/data" and "/data/...", not "/database").
bool alias_matches(const ZeliString* path, const char* alias) {
    const size_t length = strlen(alias);
    if(!zeli_string_start_with_str(path, alias)) {
        return false;
    }
    return zeli_string_size(path) == length || zeli_string_get_char(path, length) == '/';
}

// ---- files

bool process_file_open(Storage* app, SADataFOpen* data) {
    File* file = data->file;
    zeli_check(!storage_of_file(app, file));
    const char* path = zeli_string_get_cstr(app->path_aliased);
    StorageData* storage;
    FS_Error error = storage_get_data(app, path, &storage);
    if(error != FSE_OK) {
        set_error(file, error);
        return false;
    }
    // Creating or truncating is writing, whatever the access mode asks for.
    uint32_t access = data->access_mode;
    if(data->open_mode & kChangingOpenModes) {
        access |= FSAM_WRITE;
    }
    if(storage_path_already_open(path, access, storage)) {
        set_error(file, FSE_ALREADY_OPEN);
        return false;
    }
    if((access & FSAM_WRITE) && storage->read_only) {
        set_error(file, FSE_DENIED);
        return false;
    }
    if(access & FSAM_WRITE) {
        storage_data_timestamp(storage);
    }
    storage_file_list_add(storage, file, path, data->access_mode);
    return storage->fs_api->file.open(storage, file, cstr_storage_path(storage, path, app->path_storage),
                                      data->access_mode, data->open_mode);
}

bool process_close(Storage* app, File* file, bool dir_command) {
    StorageData* storage = storage_of_file(app, file);
    if(!storage) {
        // An open that was refused before it reached a storage left nothing to close, but the object must
        // still end up closed, as after any other failed open.
        set_error(file, FSE_INVALID_PARAMETER);
        file->type = FileTypeClosed;
        return false;
    }
    bool result;
    if(file->type == FileTypeOpenFile) {
        result = storage->fs_api->file.close(storage, file);
    } else if(file->type == FileTypeOpenDir) {
        result = storage->fs_api->dir.close(storage, file);
    } else {
        set_error(file, FSE_INVALID_PARAMETER);
        result = false;
    }
    storage_file_list_remove(storage, file);
    StorageEvent event = {dir_command ? StorageEventTypeDirClose : StorageEventTypeFileClose};
    zeli_pubsub_publish(app->pubsub, &event);
    file->type = FileTypeClosed;
    return result;
}

// Write, truncate and sync change the storage: refused on a read-only one.
StorageData* storage_for_change(Storage* app, File* file) {
    StorageData* storage = storage_of_open(app, file, FileTypeOpenFile);
    if(!storage) {
        return nullptr;
    }
    if(storage->read_only) {
        set_error(file, FSE_DENIED);
        return nullptr;
    }
    storage_data_timestamp(storage);
    return storage;
}

// ---- directories

bool process_dir_open(Storage* app, SADataDOpen* data) {
    File* file = data->file;
    zeli_check(!storage_of_file(app, file));
    const char* path = zeli_string_get_cstr(app->path_aliased);
    StorageData* storage;
    FS_Error error = storage_get_data(app, path, &storage);
    if(error != FSE_OK) {
        set_error(file, error);
        return false;
    }
    if(storage_path_already_open(path, 0, storage)) {
        set_error(file, FSE_ALREADY_OPEN);
        return false;
    }
    storage_file_list_add(storage, file, path, (FS_AccessMode)0);
    return storage->fs_api->dir.open(storage, file, cstr_storage_path(storage, path, app->path_storage));
}

// ---- path operations

FS_Error process_remove(Storage* app) {
    const char* path = zeli_string_get_cstr(app->path_aliased);
    StorageData* storage;
    FS_Error error = storage_get_data(app, path, &storage);
    if(error != FSE_OK) {
        return error;
    }
    if(storage_path_already_open(path, 0, storage)) {
        return FSE_ALREADY_OPEN;
    }
    if(storage->read_only) {
        return FSE_DENIED;
    }
    storage_data_timestamp(storage);
    return storage->fs_api->common.remove(storage, cstr_storage_path(storage, path, app->path_storage));
}

FS_Error process_fs_info(Storage* app, SADataCFSInfo* data) {
    StorageData* storage;
    FS_Error error = storage_get_data(app, zeli_string_get_cstr(app->path_aliased), &storage);
    if(error != FSE_OK) {
        return error;
    }
    if(data->is_read_only) {
        *data->is_read_only = storage->read_only;
    }
    uint64_t total = 0;
    uint64_t free_bytes = 0;
    error = storage->fs_api->common.fs_info(
        storage, cstr_storage_path(storage, zeli_string_get_cstr(app->path_aliased), app->path_storage),
        &total, &free_bytes);
    if(data->total_space) {
        *data->total_space = total;
    }
    if(data->free_space) {
        *data->free_space = free_bytes;
    }
    return error;
}

void trim_trailing_slashes(ZeliString* path) {
    while(zeli_string_size(path) > 0 && zeli_string_get_char(path, zeli_string_size(path) - 1) == '/') {
        zeli_string_left(path, zeli_string_size(path) - 1);
    }
}

bool process_equivalent_path(Storage* app, SADataCEquivPath* data) {
    ZeliString* path1 = zeli_string_alloc_set_str(data->path1);
    ZeliString* path2 = zeli_string_alloc_set_str(data->path2);
    trim_trailing_slashes(path1);
    trim_trailing_slashes(path2);
    storage_process_alias(app, path1, data->thread_id, false);
    storage_process_alias(app, path2, data->thread_id, false);
    if(data->check_subdir) {
        zeli_string_push_back(path1, '/');
        zeli_string_push_back(path2, '/');
        if(zeli_string_size(path2) > zeli_string_size(path1)) {
            zeli_string_left(path2, zeli_string_size(path1));
        }
    }
    const StorageType type1 = storage_get_type_by_path(zeli_string_get_cstr(path1));
    const StorageType type2 = storage_get_type_by_path(zeli_string_get_cstr(path2));
    bool result = false;
    if(type1 == type2 && type1 != ST_MAX && app->storage[type1].status == StorageStatusOK) {
        result = app->storage[type1].fs_api->common.equivalent_path(zeli_string_get_cstr(path1),
                                                                    zeli_string_get_cstr(path2));
    }
    zeli_string_free(path1);
    zeli_string_free(path2);
    return result;
}

// ---- the card

enum class CardCommand { Format, Unmount, Mount };

FS_Error process_card(Storage* app, CardCommand command) {
    const char* path = zeli_string_get_cstr(app->path_aliased);
    StorageData* storage = nullptr;
    FS_Error error;
    if(command == CardCommand::Mount) {
        // Mounting is how a storage becomes ready: it needs a storage, not a ready one.
        const StorageType type = storage_get_type_by_path(path);
        error = type == ST_MAX ? FSE_INVALID_NAME : FSE_OK;
        if(error == FSE_OK) {
            storage = &app->storage[type];
        }
    } else {
        error = storage_get_data(app, path, &storage);
    }
    if(error != FSE_OK) {
        return error;
    }
    if(storage->read_only) {
        return FSE_DENIED;
    }
    switch(command) {
        case CardCommand::Format:
            error = storage->fs_api->storage.format(storage);
            break;
        case CardCommand::Unmount:
            error = storage->fs_api->storage.unmount(storage);
            break;
        case CardCommand::Mount:
            error = storage->fs_api->storage.mount(storage);
            break;
    }
    storage_data_timestamp(storage);
    return error;
}

FS_Error process_make_partitions(Storage* app) {
    if(!zeli_string_equal_str(app->path_aliased, "/")) {
        return FSE_INVALID_NAME;
    }
    if(app->storage[ST_BKP].read_only || app->storage[ST_EXT].read_only) {
        return FSE_DENIED;
    }
    FS_Error error = storage_ext_mk_partititons();
    storage_data_timestamp(&app->storage[ST_BKP]);
    storage_data_timestamp(&app->storage[ST_EXT]);
    return error;
}

void process_shutdown(Storage* app) {
    for(StorageData& storage : app->storage) {
        if(storage.read_only) {
            continue;
        }
        for(StorageFile* record = storage.files; record; record = record->next) {
            if((record->access_mode & FSAM_WRITE) && record->file->type == FileTypeOpenFile) {
                storage.fs_api->file.sync(&storage, record->file);
            }
        }
    }
    zeli_event_flag_clear(app->shutdown_gate, STORAGE_GATE_OPEN);
    ZELI_LOG_I(TAG, "Storage shutdown done");
}

// The request's path, for the commands that carry one, and whether its alias may create folders.
const char* message_path(const StorageMessage* message, void** thread_id, bool* create_folders) {
    SAData* data = message->data;
    *create_folders = false;
    switch(message->command) {
        case StorageCommandFileOpen:
            *create_folders = true;
            *thread_id = data->fopen.thread_id;
            return data->fopen.path;
        case StorageCommandDirOpen:
            *create_folders = true;
            *thread_id = data->dopen.thread_id;
            return data->dopen.path;
        case StorageCommandCommonMkDir:
            *create_folders = true;
            *thread_id = data->path.thread_id;
            return data->path.path;
        case StorageCommandCommonTimestamp:
            *thread_id = data->ctimestamp.thread_id;
            return data->ctimestamp.path;
        case StorageCommandCommonStat:
            *thread_id = data->cstat.thread_id;
            return data->cstat.path;
        case StorageCommandCommonFSInfo:
            *thread_id = data->cfsinfo.thread_id;
            return data->cfsinfo.fs_path;
        case StorageCommandSDInfo:
            *thread_id = data->sdinfo.thread_id;
            return data->sdinfo.path;
        case StorageCommandCommonRemove:
        case StorageCommandSDFormat:
        case StorageCommandSDMakePartitions:
        case StorageCommandSDUnmount:
        case StorageCommandSDStatus:
        case StorageCommandSDMount:
            *thread_id = data->path.thread_id;
            return data->path.path;
        default:
            return nullptr;
    }
}

void run_command(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* ret = message->return_data;
    const char* aliased = zeli_string_get_cstr(app->path_aliased);
    StorageData* storage;
    switch(message->command) {
        case StorageCommandFileOpen:
            ret->bool_value = process_file_open(app, &data->fopen);
            break;
        case StorageCommandFileClose:
            ret->bool_value = process_close(app, data->file.file, false);
            break;
        case StorageCommandDirClose:
            ret->bool_value = process_close(app, data->file.file, true);
            break;
        case StorageCommandFileRead:
            storage = storage_of_open(app, data->fread.file, FileTypeOpenFile);
            ret->uint16_value = storage
                                    ? storage->fs_api->file.read(storage, data->fread.file, data->fread.buff,
                                                                 data->fread.bytes_to_read)
                                    : 0;
            break;
        case StorageCommandFileWrite:
            storage = storage_for_change(app, data->fwrite.file);
            ret->uint16_value =
                storage ? storage->fs_api->file.write(storage, data->fwrite.file, data->fwrite.buff,
                                                      data->fwrite.bytes_to_write)
                        : 0;
            break;
        case StorageCommandFileSeek:
            storage = storage_of_open(app, data->fseek.file, FileTypeOpenFile);
            ret->bool_value =
                storage && storage->fs_api->file.seek(storage, data->fseek.file, data->fseek.offset,
                                                      data->fseek.from_start);
            break;
        case StorageCommandFileTell:
            storage = storage_of_open(app, data->file.file, FileTypeOpenFile);
            ret->uint64_value = storage ? storage->fs_api->file.tell(storage, data->file.file) : 0;
            break;
        case StorageCommandFileTruncate:
            storage = storage_for_change(app, data->file.file);
            ret->bool_value = storage && storage->fs_api->file.truncate(storage, data->file.file);
            break;
        case StorageCommandFileSize:
            storage = storage_of_open(app, data->file.file, FileTypeOpenFile);
            ret->uint64_value = storage ? storage->fs_api->file.size(storage, data->file.file) : 0;
            break;
        case StorageCommandFileSync:
            storage = storage_for_change(app, data->file.file);
            ret->bool_value = storage && storage->fs_api->file.sync(storage, data->file.file);
            break;
        case StorageCommandFileEof:
            storage = storage_of_open(app, data->file.file, FileTypeOpenFile);
            ret->bool_value = storage && storage->fs_api->file.eof(storage, data->file.file);
            break;
        case StorageCommandDirOpen:
            ret->bool_value = process_dir_open(app, &data->dopen);
            break;
        case StorageCommandDirRead:
            storage = storage_of_open(app, data->dread.file, FileTypeOpenDir);
            ret->bool_value =
                storage && storage->fs_api->dir.read(storage, data->dread.file, data->dread.fileinfo,
                                                     data->dread.name, data->dread.name_length);
            break;
        case StorageCommandDirRewind:
            storage = storage_of_open(app, data->file.file, FileTypeOpenDir);
            ret->bool_value = storage && storage->fs_api->dir.rewind(storage, data->file.file);
            break;
        case StorageCommandCommonTimestamp:
            ret->error_value = storage_get_data(app, aliased, &storage);
            if(ret->error_value == FSE_OK && data->ctimestamp.timestamp) {
                *data->ctimestamp.timestamp = storage_data_get_timestamp(storage);
            }
            break;
        case StorageCommandCommonStat:
            ret->error_value = internal_stat(app, aliased, data->cstat.fileinfo);
            break;
        case StorageCommandCommonRemove:
            ret->error_value = process_remove(app);
            break;
        case StorageCommandCommonMkDir:
            ret->error_value = internal_mkdir(app, aliased);
            break;
        case StorageCommandCommonFSInfo:
            ret->error_value = process_fs_info(app, &data->cfsinfo);
            break;
        case StorageCommandSDFormat:
            ret->error_value = process_card(app, CardCommand::Format);
            break;
        case StorageCommandSDMakePartitions:
            ret->error_value = process_make_partitions(app);
            break;
        case StorageCommandSDUnmount:
            ret->error_value = process_card(app, CardCommand::Unmount);
            break;
        case StorageCommandSDMount:
            ret->error_value = process_card(app, CardCommand::Mount);
            break;
        case StorageCommandSDInfo:
            ret->error_value = storage_get_data(app, aliased, &storage);
            if(ret->error_value == FSE_OK) {
                ret->error_value = storage->fs_api->storage.info(storage, data->sdinfo.info);
            }
            break;
        case StorageCommandSDStatus:
            if(storage_get_type_by_path(aliased) == ST_MAX) {
                ret->error_value = FSE_INVALID_NAME;
            } else {
                ret->error_value = storage_get_data(app, aliased, &storage);
            }
            break;
        case StorageCommandCommonResolvePath:
            storage_process_alias(app, data->cresolvepath.path, data->cresolvepath.thread_id, true);
            break;
        case StorageCommandCommonEquivalentPath:
            ret->bool_value = process_equivalent_path(app, &data->cequivpath);
            break;
        case StorageCommandBackupReadOnly:
            app->storage[ST_BKP].read_only = data->readonly.readonly;
            ret->bool_value = true;
            break;
        case StorageCommandCommonShutdown:
            process_shutdown(app);
            break;
        default:
            zeli_crash("Unknown storage command");
    }
}

} // namespace

StorageType storage_get_type_by_path(const char* path) {
    zeli_check(path);
    const size_t length = strlen(path);
    if(length <= STORAGE_PREFIX_LENGTH || path[STORAGE_PREFIX_LENGTH] == '/') {
        if(strncmp(path, "/ext", STORAGE_PREFIX_LENGTH) == 0) {
            return ST_EXT;
        }
        if(strncmp(path, "/bkp", STORAGE_PREFIX_LENGTH) == 0) {
            return ST_BKP;
        }
    }
    return ST_MAX;
}

void storage_process_alias(Storage* app, ZeliString* path, void* thread_id, bool create_folders) {
    const char* appid = zeli_thread_get_appid(thread_id);
    if(alias_matches(path, ALIAS_DATA)) {
        ZeliString* folder = zeli_string_alloc_printf(APPS_DATA "/%s", appid);
        zeli_string_replace_at(path, 0, strlen(ALIAS_DATA), zeli_string_get_cstr(folder));
        if(create_folders && internal_stat(app, zeli_string_get_cstr(folder), nullptr) != FSE_OK) {
            internal_mkdir(app, APPS_DATA);
            internal_mkdir(app, zeli_string_get_cstr(folder));
        }
        zeli_string_free(folder);
    } else if(alias_matches(path, ALIAS_ASSETS)) {
        ZeliString* folder = zeli_string_alloc_printf(APPS_ASSETS "/%s", appid);
        zeli_string_replace_at(path, 0, strlen(ALIAS_ASSETS), zeli_string_get_cstr(folder));
        zeli_string_free(folder);
    }
}

void storage_process_message(Storage* app, void* raw) {
    StorageMessage* message = static_cast<StorageMessage*>(raw);
    zeli_check(message && message->lock && message->data && message->return_data);
    void* thread_id = nullptr;
    bool create_folders = false;
    const char* path = message_path(message, &thread_id, &create_folders);
    if(path) {
        zeli_string_set_str(app->path_aliased, path);
        storage_process_alias(app, app->path_aliased, thread_id, create_folders);
    }
    run_command(app, message);
    zeli_string_reset(app->path_aliased);
    zeli_string_reset(app->path_storage);
    zeli_event_flag_set(message->lock, STORAGE_REQUEST_DONE);
}
