#pragma once
// Types shared by every user of the file-system interface: access and open modes, error codes, entry
// information.

#include <stdbool.h>
#include <stdint.h>

typedef enum {
    FSAM_READ = (1 << 0),
    FSAM_WRITE = (1 << 1),
    FSAM_READ_WRITE = FSAM_READ | FSAM_WRITE,
} FS_AccessMode;

// Exactly one of the first five is meant; FSOM_NONBLOCKING may be added to a file open.
typedef enum {
    FSOM_OPEN_EXISTING = 1,  // fail when absent
    FSOM_OPEN_ALWAYS = 2,    // create when absent
    FSOM_OPEN_APPEND = 4,    // create when absent, position at the end
    FSOM_CREATE_NEW = 8,     // fail when present
    FSOM_CREATE_ALWAYS = 16, // create or truncate
    FSOM_NONBLOCKING = 32,   // do not wait while the file is in use elsewhere
} FS_OpenMode;

// Fixed width: codes outside the table travel as values too.
typedef enum : int32_t {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

typedef enum {
    FSF_DIRECTORY = (1 << 0),
} FS_Flags;

typedef struct {
    uint8_t flags; // FS_Flags
    uint64_t size; // bytes
} FileInfo;

// The text of an error code; "unknown error" for a value outside the table.
const char* storage_error_get_desc(FS_Error error_id);

bool file_info_is_dir(const FileInfo* file_info);
