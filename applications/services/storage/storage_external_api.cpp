// The client side of the storage API: every call becomes one request to the storage thread (or several,
// for long transfers and waiting opens) and blocks until it is answered.

#include "storage_message.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/printf.h"
#include "core/thread.h"

#include <cstring>

#define TAG "StorageApi"

// The largest count that the uint16_t part of a read or write request can hold.
#define MAX_REQUEST_BYTES 65535u
#define OPEN_RETRY_FLAG 1u

namespace {

// Incremented before use, so the first object gets id 1.
uint32_t next_file_id = 0;

// The message carries only the addresses of the arguments and of the result, and both live on the
// calling thread's stack. The function must therefore not return before the done flag is set: a
// timeout on the wait would let the storage thread write into a dead stack frame.
SAReturn storage_request(Storage* storage, StorageCommand command, SAData* data) {
    zeli_check(storage);
    SAReturn result;
    // Whatever the handler leaves unset reads as zero, which is false for a bool_value and FSE_OK
    // for an error_value.
    memset(&result, 0, sizeof(result));
    // Each request has its own event flag, so threads that wait at the same time cannot take each
    // other's answers.
    StorageMessage message = {zeli_event_flag_alloc(), command, data, &result};
    zeli_check(zeli_message_queue_put(storage->message_queue, &message, ZeliWaitForever) == ZeliStatusOk);
    zeli_event_flag_wait(message.lock, STORAGE_REQUEST_DONE, ZeliFlagWaitAny, ZeliWaitForever);
    // The requesting side owns the flag, so the storage thread must not touch it after setting the
    // done bit.
    zeli_event_flag_free(message.lock);
    return result;
}

Storage* file_storage(File* file) {
    zeli_check(file);
    zeli_check(file->storage);
    return file->storage;
}

// Runs on the storage thread, which publishes these events, so it may only set a flag; a storage
// call from here would wait for its own thread. Card events are ignored because they do not
// release an entry.
void on_close_event(const void* message, void* context) {
    const StorageEvent* event = static_cast<const StorageEvent*>(message);
    if(event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        zeli_event_flag_set(static_cast<ZeliEventFlag*>(context), OPEN_RETRY_FLAG);
    }
}

// Sends an open request and, while the entry is in use elsewhere, sends it again after every close.
bool open_waiting(File* file, StorageCommand command, SAData* data, bool wait) {
    Storage* storage = file_storage(file);
    if(!wait) {
        return storage_request(storage, command, data).bool_value;
    }
    ZeliEventFlag* retry = zeli_event_flag_alloc();
    // Subscribes before the first request. A close that comes between a refusal and the wait still
    // sets the flag, so the wait returns at once instead of missing it.
    ZeliPubSubSubscription* subscription = zeli_pubsub_subscribe(storage->pubsub, on_close_event, retry);
    bool result = storage_request(storage, command, data).bool_value;
    // Only FSE_ALREADY_OPEN is worth another try; any other error goes back to the caller through
    // the file object.
    while(!result && file->error_id == FSE_ALREADY_OPEN) {
        // Without NoClear the wait consumes the flag. The close of any file or directory sets it,
        // so a retry may be refused again and come back here; several closes before the wait merge
        // into one retry, which is enough because the request looks at the current state.
        zeli_event_flag_wait(retry, OPEN_RETRY_FLAG, ZeliFlagWaitAny, ZeliWaitForever);
        result = storage_request(storage, command, data).bool_value;
    }
    // The subscription must end before the flag is freed, or a late close event would set a freed
    // flag.
    zeli_pubsub_unsubscribe(storage->pubsub, subscription);
    zeli_event_flag_free(retry);
    return result;
}

// Does not test the path, so its callers check it first and a null is caught on the calling
// thread. The thread id goes along because the request is handled on another thread, while "/data"
// and "/assets" depend on who asked.
FS_Error path_request(Storage* storage, StorageCommand command, const char* path) {
    SAData data;
    data.path = {path, zeli_thread_get_current_id()};
    return storage_request(storage, command, &data).error_value;
}

} // namespace

// ---- file objects

File* storage_file_alloc(Storage* storage) {
    zeli_check(storage);
    File* file = static_cast<File*>(memmgr_malloc(sizeof(File)));
    file->type = FileTypeClosed;
    file->storage = storage;
    // Threads may allocate file objects at the same time, and the increment is a read and a write;
    // without the critical section two objects could get the same id.
    ZELI_CRITICAL_ENTER();
    file->file_id = ++next_file_id;
    ZELI_CRITICAL_EXIT();
    return file;
}

void storage_file_free(File* file) {
    zeli_check(file);
    // The type picks the matching close request. It is set before an open is sent, so an object
    // whose open failed is closed here too.
    if(file->type == FileTypeOpenDir) {
        storage_dir_close(file);
    } else if(file->type == FileTypeOpenFile) {
        storage_file_close(file);
    }
    memmgr_free(file);
}

bool storage_file_is_open(File* file) {
    zeli_check(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    zeli_check(file);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    zeli_check(file);
    return file->error_id;
}

int32_t storage_file_get_internal_error(File* file) {
    zeli_check(file);
    return file->internal_error_id;
}

// ---- files

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // Called only for its checks, so that a bad object is caught before its type is changed.
    file_storage(file);
    zeli_check(path);
    // Not undone when the open fails; storage_file_free relies on it to send the close.
    file->type = FileTypeOpenFile;
    SAData data;
    data.fopen = {file, path, access_mode, open_mode, zeli_thread_get_current_id()};
    bool result = open_waiting(file, StorageCommandFileOpen, &data, !(open_mode & FSOM_NONBLOCKING));
    ZELI_LOG_T(TAG, "File %p - %p open (%s)", (void*)file, (void*)(uintptr_t)file->file_id,
               storage_error_get_desc(file->error_id));
    return result;
}

// A request that carries nothing but the file.
static SAReturn file_request(File* file, StorageCommand command) {
    SAData data;
    data.file = {file};
    return storage_request(file_storage(file), command, &data);
}

// The close event that follows wakes the threads waiting in open_waiting, so a file left open can
// block them for good.
bool storage_file_close(File* file) {
    SAData data;
    data.file = {file};
    bool result = storage_request(file_storage(file), StorageCommandFileClose, &data).bool_value;
    ZELI_LOG_T(TAG, "File %p - %p closed", (void*)file, (void*)(uintptr_t)file->file_id);
    return result;
}

// Reading 100000 bytes with 70000 left in the file asks for 65535, then for 34465, gets 4465 and
// stops with 70000. A count of 0 sends no request and leaves the object's error as it was.
size_t storage_file_read(File* file, void* buff, size_t to_read) {
    Storage* storage = file_storage(file);
    size_t total = 0;
    while(total < to_read) {
        // The limit must be applied before the cast: a remainder of 65536 would otherwise become
        // 0, and the loop would never advance.
        const uint16_t part =
            (uint16_t)(to_read - total > MAX_REQUEST_BYTES ? MAX_REQUEST_BYTES : to_read - total);
        SAData data;
        data.fread = {file, static_cast<uint8_t*>(buff) + total, part};
        const uint16_t got = storage_request(storage, StorageCommandFileRead, &data).uint16_value;
        total += got;
        if(file->error_id != FSE_OK || got < part) {
            break;
        }
    }
    return total;
}

// Other threads' requests may be served between two parts, so a write above 65535 bytes is not
// atomic. After a failure the parts already written stay in the file, and the return value tells
// how many bytes that is.
size_t storage_file_write(File* file, const void* buff, size_t to_write) {
    Storage* storage = file_storage(file);
    size_t total = 0;
    while(total < to_write) {
        const uint16_t part =
            (uint16_t)(to_write - total > MAX_REQUEST_BYTES ? MAX_REQUEST_BYTES : to_write - total);
        SAData data;
        data.fwrite = {file, static_cast<const uint8_t*>(buff) + total, part};
        const uint16_t put = storage_request(storage, StorageCommandFileWrite, &data).uint16_value;
        total += put;
        if(file->error_id != FSE_OK || put < part) {
            break;
        }
    }
    return total;
}

// The offset is unsigned, so moving back takes from_start with an absolute position. One seek from
// the start reaches at most 4294967295; a position beyond that needs further relative seeks.
bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    SAData data;
    data.fseek = {file, offset, from_start};
    return storage_request(file_storage(file), StorageCommandFileSeek, &data).bool_value;
}

// 0 is a real position as well as the preset result of storage_request; storage_file_get_error
// tells the two apart.
uint64_t storage_file_tell(File* file) {
    return file_request(file, StorageCommandFileTell).uint64_value;
}

bool storage_file_truncate(File* file) {
    return file_request(file, StorageCommandFileTruncate).bool_value;
}

uint64_t storage_file_size(File* file) {
    return file_request(file, StorageCommandFileSize).uint64_value;
}

bool storage_file_sync(File* file) {
    return file_request(file, StorageCommandFileSync).bool_value;
}

bool storage_file_eof(File* file) {
    return file_request(file, StorageCommandFileEof).bool_value;
}

// The information is read only after a successful stat, when it has been filled in. Every error
// gives false, so false alone does not prove that the name is free.
bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info;
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

// ---- directories

bool storage_dir_open(File* file, const char* path) {
    file_storage(file);
    zeli_check(path);
    file->type = FileTypeOpenDir;
    SAData data;
    data.dopen = {file, path, zeli_thread_get_current_id()};
    // Directories have no non-blocking open. A thread that still holds the same path open blocks
    // here until some other thread closes it.
    bool result = open_waiting(file, StorageCommandDirOpen, &data, true);
    ZELI_LOG_T(TAG, "Dir %p - %p open (%s)", (void*)file, (void*)(uintptr_t)file->file_id,
               storage_error_get_desc(file->error_id));
    return result;
}

bool storage_dir_close(File* file) {
    SAData data;
    data.file = {file};
    bool result = storage_request(file_storage(file), StorageCommandDirClose, &data).bool_value;
    ZELI_LOG_T(TAG, "Dir %p - %p closed", (void*)file, (void*)(uintptr_t)file->file_id);
    return result;
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    SAData data;
    // The storage thread writes straight into the caller's buffers, which stay valid because the
    // caller is blocked meanwhile.
    data.dread = {file, fileinfo, name, name_length};
    return storage_request(file_storage(file), StorageCommandDirRead, &data).bool_value;
}

bool storage_dir_rewind(File* file) {
    return file_request(file, StorageCommandDirRewind).bool_value;
}

// ---- path operations

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    zeli_check(path);
    SAData data;
    data.ctimestamp = {path, timestamp, zeli_thread_get_current_id()};
    return storage_request(storage, StorageCommandCommonTimestamp, &data).error_value;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    zeli_check(path);
    SAData data;
    data.cstat = {path, fileinfo, zeli_thread_get_current_id()};
    return storage_request(storage, StorageCommandCommonStat, &data).error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    zeli_check(path);
    return path_request(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    zeli_check(path);
    return path_request(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space, bool* is_read_only) {
    zeli_check(fs_path);
    SAData data;
    data.cfsinfo = {fs_path, total_space, free_space, is_read_only, zeli_thread_get_current_id()};
    return storage_request(storage, StorageCommandCommonFSInfo, &data).error_value;
}

void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, ZeliString* path) {
    zeli_check(path);
    SAData data;
    data.cresolvepath = {path, zeli_thread_get_current_id()};
    // The answer is dropped, so the text of the path is the only outcome a caller can look at. The
    // storage thread edits the string during the call, so no other thread may use it then.
    storage_request(storage, StorageCommandCommonResolvePath, &data);
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2,
                                    bool check_subdir) {
    zeli_check(path1 && path2);
    SAData data;
    data.cequivpath = {path1, path2, check_subdir, zeli_thread_get_current_id()};
    return storage_request(storage, StorageCommandCommonEquivalentPath, &data).bool_value;
}

void storage_common_shutdown(Storage* storage) {
    SAData data;
    // The command takes no arguments; clearing them keeps indeterminate stack bytes out of the
    // request.
    memset(&data, 0, sizeof(data));
    storage_request(storage, StorageCommandCommonShutdown, &data);
}

ZeliPubSub* storage_get_pubsub(Storage* storage) {
    zeli_check(storage);
    return storage->pubsub;
}

// ---- the card

FS_Error storage_sd_format(Storage* storage, const char* path) {
    zeli_check(path);
    return path_request(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    zeli_check(path);
    return path_request(storage, StorageCommandSDUnmount, path);
}

FS_Error storage_sd_mount(Storage* storage, const char* path) {
    zeli_check(path);
    return path_request(storage, StorageCommandSDMount, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    zeli_check(path && info);
    SAData data;
    data.sdinfo = {path, info, zeli_thread_get_current_id()};
    return storage_request(storage, StorageCommandSDInfo, &data).error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    zeli_check(path);
    return path_request(storage, StorageCommandSDStatus, path);
}

FS_Error storage_sd_make_partitions(Storage* storage, const char* path) {
    zeli_check(path);
    return path_request(storage, StorageCommandSDMakePartitions, path);
}

bool storage_backup_read_only(Storage* storage, bool read_only) {
    SAData data;
    data.readonly = {read_only};
    return storage_request(storage, StorageCommandBackupReadOnly, &data).bool_value;
}

// ---- conveniences

bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error error = storage_common_mkdir(storage, path);
    // Counting FSE_EXIST as success lets storage_simply_mkpath walk over the parents that are
    // already there.
    return error == FSE_OK || error == FSE_EXIST;
}

bool storage_simply_mkpath(Storage* storage, const char* path) {
    zeli_check(path);
    // Tries the full path first, so a folder whose parent exists costs a single request.
    if(storage_simply_mkdir(storage, path)) {
        return true;
    }
    ZeliString* prefix = zeli_string_alloc();
    bool result = true;
    // The search starts behind the first character, so the leading slash gives no empty prefix,
    // and an empty path skips the loop. For "/ext/a/b" the prefixes are "/ext" and "/ext/a"; the
    // first one that can neither be created nor found ends the walk.
    for(const char* p = path[0] ? strchr(path + 1, '/') : nullptr; p; p = strchr(p + 1, '/')) {
        zeli_string_set_strn(prefix, path, (size_t)(p - path));
        if(!storage_simply_mkdir(storage, zeli_string_get_cstr(prefix))) {
            result = false;
            break;
        }
    }
    zeli_string_free(prefix);
    // The last component has no slash behind it, so the loop has not created it yet.
    return result && storage_simply_mkdir(storage, path);
}

bool storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, ZeliString* nextfilename, uint8_t max_len) {
    zeli_check(dirname && filename && fileextension && nextfilename);
    ZeliString* candidate = zeli_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    const size_t name_length = strlen(filename);
    bool found = storage_common_stat(storage, zeli_string_get_cstr(candidate), nullptr) != FSE_OK;
    if(found) {
        zeli_string_set_str(nextfilename, filename);
    } else {
        // Only names that fit count: a number that makes the name longer than the limit ends the search.
        char digits[12];
        // The numbers are tried in order with one stat request each, so the time grows with the
        // names already taken. The test against 0 ends the loop should the counter wrap.
        for(uint32_t number = 1; number != 0; number++) {
            const int n = zeli_snprintf(digits, sizeof(digits), "%lu", (unsigned long)number);
            // The digit count never shrinks as the number grows, so the first misfit ends the
            // search. With "log" and a limit of 5, 1 to 99 are tried and 100 would need 6 bytes.
            if(name_length + (size_t)n > max_len) {
                break;
            }
            zeli_string_printf(candidate, "%s/%s%s%s", dirname, filename, digits, fileextension);
            if(storage_common_stat(storage, zeli_string_get_cstr(candidate), nullptr) != FSE_OK) {
                zeli_string_printf(nextfilename, "%s%s", filename, digits);
                found = true;
                break;
            }
        }
        if(!found) {
            // Cleared so that an older name in the caller's string is not taken for a result.
            zeli_string_reset(nextfilename);
        }
    }
    zeli_string_free(candidate);
    // Nothing reserves the name: another thread may create it before the caller does, which an
    // open with FSOM_CREATE_NEW would detect.
    return found;
}
