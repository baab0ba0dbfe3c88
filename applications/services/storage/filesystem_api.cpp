/*
 * Maps error codes to constant text and tests the directory bit of an entry's flags; neither
 * function keeps state or sends a request to the storage thread.
 */
#include "filesystem_api_defines.h"

#include "core/check.h"

const char* storage_error_get_desc(FS_Error error_id) {
    switch(error_id) {
        case FSE_OK:
            return "OK";
        case FSE_NOT_READY:
            return "filesystem not ready";
        case FSE_EXIST:
            return "file/dir already exist";
        case FSE_NOT_EXIST:
            return "file/dir not exist";
        case FSE_INVALID_PARAMETER:
            return "invalid parameter";
        case FSE_DENIED:
            return "access denied";
        case FSE_INVALID_NAME:
            return "invalid name/path";
        case FSE_INTERNAL:
            return "internal error";
        case FSE_NOT_IMPLEMENTED:
            return "function not implemented";
        case FSE_ALREADY_OPEN:
            return "file is already open";
    }
    // With no default label above, a code outside the table leaves the switch and ends here, so a
    // caller can log the result without a null test.
    return "unknown error";
}

bool file_info_is_dir(const FileInfo* file_info) {
    zeli_check(file_info);
    return file_info->flags & FSF_DIRECTORY;
}
