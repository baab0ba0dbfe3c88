#pragma once
// The storage service's state, shared by its client side, its thread and its volumes.

#include "core/event_flag.h"
#include "core/message_queue.h"
#include "core/pubsub.h"
#include "core/zeli_string.h"
#include "storage.h"

#include <stddef.h>
#include <stdint.h>

#define STORAGE_QUEUE_SIZE 8u
#define STORAGE_PATH_RESERVE 256u
// Bit of `shutdown_gate` that lets the service take requests, and the bit a request's lock gets when it
// has been answered.
#define STORAGE_GATE_OPEN 1u
#define STORAGE_REQUEST_DONE 1u

struct File {
    uint32_t file_id;
    FileType type;
    FS_Error error_id;
    int32_t internal_error_id;
    Storage* storage;
};

typedef enum {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
} StorageType;

typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

typedef struct StorageData StorageData;

// One open file or directory of a storage.
typedef struct StorageFile {
    File* file;
    void* file_data;           // the volume's per-file object
    ZeliString* path;          // the path it was opened with, after alias rewriting
    FS_AccessMode access_mode; // 0 for a directory
    struct StorageFile* next;
} StorageFile;

// What a volume provides. The file and directory operations set the file's error_id and
// internal_error_id.
typedef struct {
    struct {
        bool (*open)(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
                     FS_OpenMode open_mode);
        bool (*close)(StorageData* storage, File* file);
        uint16_t (*read)(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read);
        uint16_t (*write)(StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write);
        bool (*seek)(StorageData* storage, File* file, uint32_t offset, bool from_start);
        uint64_t (*tell)(StorageData* storage, File* file);
        bool (*truncate)(StorageData* storage, File* file);
        uint64_t (*size)(StorageData* storage, File* file);
        bool (*sync)(StorageData* storage, File* file);
        bool (*eof)(StorageData* storage, File* file);
    } file;
    struct {
        bool (*open)(StorageData* storage, File* file, const char* path);
        bool (*close)(StorageData* storage, File* file);
        bool (*read)(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
        bool (*rewind)(StorageData* storage, File* file);
    } dir;
    struct {
        FS_Error (*stat)(StorageData* storage, const char* path, FileInfo* fileinfo);
        FS_Error (*remove)(StorageData* storage, const char* path);
        FS_Error (*mkdir)(StorageData* storage, const char* path);
        FS_Error (*fs_info)(StorageData* storage, const char* fs_path, uint64_t* total_space,
                            uint64_t* free_space);
        // Whether two paths of this volume name the same entry.
        bool (*equivalent_path)(const char* path1, const char* path2);
    } common;
    struct {
        FS_Error (*mount)(StorageData* storage);
        FS_Error (*unmount)(StorageData* storage);
        FS_Error (*format)(StorageData* storage);
        FS_Error (*info)(StorageData* storage, SDInfo* info);
        const char* (*prefix)(StorageData* storage);
    } storage;
} FS_Api;

struct StorageData {
    const FS_Api* fs_api;
    void* data;
    StorageStatus status;
    StorageFile* files;
    uint32_t timestamp;
    bool read_only;
};

struct Storage {
    ZeliMessageQueue* message_queue;
    ZeliEventFlag* shutdown_gate;
    StorageData storage[ST_MAX];
    ZeliPubSub* pubsub;
    ZeliString* path_aliased;
    ZeliString* path_storage;
};

// ---- storage_glue.cpp: the state of one storage

void storage_data_init(StorageData* storage);
const char* storage_data_status_text(StorageStatus status);
// Records now as the storage's last change.
void storage_data_timestamp(StorageData* storage);
uint32_t storage_data_get_timestamp(StorageData* storage);

StorageFile* storage_file_list_add(StorageData* storage, File* file, const char* path,
                                   FS_AccessMode access_mode);
// The record of `file`, or null.
StorageFile* storage_file_list_find(StorageData* storage, const File* file);
bool storage_file_list_remove(StorageData* storage, const File* file);
bool storage_has_file(const File* file, StorageData* storage);
void* storage_get_storage_file_data(const File* file, StorageData* storage);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);
// Whether opening `path` with `access_mode` (0: a directory or a removal) conflicts with what is open:
// readers share, anything else excludes every other use of the same entry.
bool storage_path_already_open(const char* path, uint32_t access_mode, StorageData* storage);

// ---- storage_processing.cpp

void storage_process_message(Storage* app, void* message);
StorageType storage_get_type_by_path(const char* path);
// The alias rules over `path` for the thread `thread_id`; with `create_folders` the data folder is
// created when missing.
void storage_process_alias(Storage* app, ZeliString* path, void* thread_id, bool create_folders);
