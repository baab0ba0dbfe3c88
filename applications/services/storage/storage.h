#pragma once
// The file-system interface of every thread. Each call is a request to the storage service's thread,
// served one at a time; the caller blocks until it is answered. Never call it from a subscriber of the
// storage pubsub or from the storage thread itself.
//
// Paths are absolute: "/ext/..." (the card's main partition), "/bkp/..." (its backup partition, read-only
// once the start-up check has passed), "/data/..." and "/assets/..." (the calling application's folders
// "/ext/apps_data/<appid>" and "/ext/apps_assets/<appid>").

#include "core/pubsub.h"
#include "core/zeli_string.h"
#include "filesystem_api_defines.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define RECORD_STORAGE "storage"

typedef struct Storage Storage;
typedef struct File File;

typedef enum {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

typedef enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

// Published on storage_get_pubsub from the storage thread whenever a file or directory is closed.
typedef struct {
    StorageEventType type;
} StorageEvent;

typedef enum {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size; // sectors per cluster
    uint16_t sector_size;  // bytes
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

// ---- file objects

// A closed file object bound to `storage`, owned by the caller.
File* storage_file_alloc(Storage* storage);
// Closes the object first when it is open.
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
// The result of the object's last operation, and the volume's own code for it.
FS_Error storage_file_get_error(File* file);
int32_t storage_file_get_internal_error(File* file);

// ---- files

// Waits while the file is in use in a conflicting way (readers share, a writer excludes everyone), unless
// `open_mode` has FSOM_NONBLOCKING. The object counts as open from the request on, whatever the outcome:
// close or free it afterwards in every case.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool storage_file_close(File* file);
// Moves up to the given count in requests of at most 65535 bytes; stops after an error or a short
// request. Returns the bytes moved.
size_t storage_file_read(File* file, void* buff, size_t to_read);
size_t storage_file_write(File* file, const void* buff, size_t to_write);
// From the start, or forward from the current position.
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
// Cuts the file at the current position.
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);
// A file (not a folder) exists at `path`.
bool storage_file_exists(Storage* storage, const char* path);

// ---- directories

// Waits like storage_file_open; a directory is in use while anything of the same path is open.
bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
// The next entry: its information and up to `name_length` - 1 bytes of its name (nothing when
// `name_length` is 0 or `name` is null). False with FSE_NOT_EXIST after the last entry.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);

// ---- path operations

// Seconds of the real-time clock when the storage holding `path` was last changed.
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
// `fileinfo` may be null.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
// A file or an empty folder.
FS_Error storage_common_remove(Storage* storage, const char* path);
// One level.
FS_Error storage_common_mkdir(Storage* storage, const char* path);
// Total and free bytes of the storage holding `fs_path`, and whether it is read-only; any output may be
// null.
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space, bool* is_read_only);
// Rewrites an alias path ("/data/...", "/assets/...") in place into the caller's folder, creating the
// application's data folder when missing.
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, ZeliString* path);
// Whether both paths name the same entry (with `check_subdir`: whether `path2` is `path1` or lies inside
// it), as the file system compares names.
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2,
                                    bool check_subdir);
// Flushes the files open for writing and stops serving requests: every later call blocks for good.
void storage_common_shutdown(Storage* storage);
ZeliPubSub* storage_get_pubsub(Storage* storage);

// ---- the card ("/ext" or "/bkp" select the partition)

FS_Error storage_sd_format(Storage* storage, const char* path);
FS_Error storage_sd_unmount(Storage* storage, const char* path);
FS_Error storage_sd_mount(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
FS_Error storage_sd_status(Storage* storage, const char* path);
// Repartitions and formats the whole card; `path` must be "/" and both storages writable.
FS_Error storage_sd_make_partitions(Storage* storage, const char* path);
// Sets whether the backup storage is read-only.
bool storage_backup_read_only(Storage* storage, bool read_only);

// ---- conveniences

// mkdir that also succeeds when the folder exists.
bool storage_simply_mkdir(Storage* storage, const char* path);
// Creates the folder and every missing parent.
bool storage_simply_mkpath(Storage* storage, const char* path);
// A name that does not exist yet in `dirname`: `filename` itself, or `filename` followed by the smallest
// number 1, 2, ... that gives a free "<dirname>/<name><fileextension>". The name (without folder and
// extension) goes into `nextfilename`; it is at most `max_len` bytes long. False, with `nextfilename`
// empty, when no free name fits.
bool storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, ZeliString* nextfilename, uint8_t max_len);

// Body of the "StorageSrv" service thread.
int32_t storage_srv(void* context);
