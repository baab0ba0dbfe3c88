// The SD card volume: both storages' operations over the FAT layer, with the block driver of the board
// under it.

#include "storage_ext_sdmmc.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "fatfs/diskio.h"
#include "fatfs/ff_text.h"
#include "user_diskio.h"
#include "zeli_hal_sdmmc.h"

#include <cstring>

// Turns calls made through an FS_Api table into FAT layer calls and translates their results into
// FS_Error. storage_ext_init must run first: it allocates the volume data, links the disk driver
// and installs the table, after which storage_ext_mount makes the volume usable. The file and
// directory functions keep a heap-allocated FIL or DIR in the File between open and close and
// leave their outcome in it, while the path and volume functions return the error directly.
// Mounting, unmounting and formatting also move storage->status, whereas
// storage_ext_mk_partititons works on the whole card and touches no storage.
#define TAG "StorageExt"

// In sectors, not bytes: 0x80000 is 524288 sectors, and at 512 bytes each that makes 268435456
// bytes.
#define BACKUP_PARTITION_SECTORS 0x80000u
// Shared by f_mkfs and f_fdisk, which both need a work area of at least one sector. A larger
// buffer would only make formatting faster.
#define MKFS_WORK_SIZE 512u
#define SECTOR_SIZE 512u
// FAT and exFAT labels hold at most 11 characters; this one has 9.
#define VOLUME_LABEL "Pellin SD"

namespace {

// Requires that storage_ext_init has run, since that is what sets storage->data.
SDData* sd_data(StorageData* storage) {
    zeli_check(storage && storage->data);
    return static_cast<SDData*>(storage->data);
}

// Stores the FAT layer's result in the file; true when it is FR_OK.
bool set_result(File* file, FRESULT result) {
    // Both codes are kept because the translation loses detail: FR_NO_FILE and FR_NO_FILESYSTEM
    // both become FSE_NOT_EXIST, and only internal_error_id still tells them apart.
    file->internal_error_id = (int32_t)result;
    file->error_id = storage_ext_parse_error(result);
    return result == FR_OK;
}

// The pointer is null once ext_file_close has run, so using a closed file trips the check instead
// of reaching the FAT layer with freed memory.
FIL* file_object(StorageData* storage, File* file) {
    FIL* fil = static_cast<FIL*>(storage_get_storage_file_data(file, storage));
    zeli_check(fil);
    return fil;
}

DIR* dir_object(StorageData* storage, File* file) {
    DIR* dir = static_cast<DIR*>(storage_get_storage_file_data(file, storage));
    zeli_check(dir);
    return dir;
}

// The drive prefix without its "/", as the label call wants it before the label.
void drive_of(const SDData* sd, char out[3]) {
    out[0] = sd->path[0];
    out[1] = sd->path[1];
    out[2] = 0;
}

// ---- files

bool ext_file_open(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
                   FS_OpenMode open_mode) {
    // The object is attached to the file before f_open runs and stays attached when the open
    // fails. ext_file_close is what frees it, so a file must be closed even after a failed open.
    FIL* fil = static_cast<FIL*>(memmgr_malloc(sizeof(FIL)));
    storage_set_storage_file_data(file, fil, storage);
    BYTE mode = 0;
    if(access_mode & FSAM_READ) {
        mode |= FA_READ;
    }
    if(access_mode & FSAM_WRITE) {
        mode |= FA_WRITE;
    }
    // The open modes are tested as separate bits and combined. FA_OPEN_EXISTING is zero in FatFs,
    // so this branch adds nothing to the mode and opening an existing file is the default.
    if(open_mode & FSOM_OPEN_EXISTING) {
        mode |= FA_OPEN_EXISTING;
    }
    if(open_mode & FSOM_OPEN_ALWAYS) {
        mode |= FA_OPEN_ALWAYS;
    }
    if(open_mode & FSOM_OPEN_APPEND) {
        mode |= FA_OPEN_APPEND;
    }
    if(open_mode & FSOM_CREATE_NEW) {
        mode |= FA_CREATE_NEW;
    }
    if(open_mode & FSOM_CREATE_ALWAYS) {
        mode |= FA_CREATE_ALWAYS;
    }
    return set_result(file, f_open(fil, path, mode));
}

bool ext_file_close(StorageData* storage, File* file) {
    FIL* fil = file_object(storage, file);
    // On a file whose open failed, f_close reports an invalid object. The memory is released and
    // the pointer cleared whatever the result, so a failed close cannot be repeated.
    const bool result = set_result(file, f_close(fil));
    memmgr_free(fil);
    storage_set_storage_file_data(file, nullptr, storage);
    return result;
}

// Reaching the end of the file is not an error: the count is then smaller than requested, or 0,
// while the result stays FR_OK. After a failure the count alone does not tell the two apart; the
// file's error does.
uint16_t ext_file_read(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read) {
    UINT done = 0;
    set_result(file, f_read(file_object(storage, file), buff, bytes_to_read, &done));
    return (uint16_t)done;
}

uint16_t ext_file_write(StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write) {
    UINT done = 0;
    FRESULT result = f_write(file_object(storage, file), buff, bytes_to_write, &done);
    if(result == FR_OK && done < bytes_to_write) {
        // The FAT layer stops at a full volume without an error; the caller must not take it for success.
        ZELI_LOG_E(TAG, "Write stopped after %u of %u bytes: no free space", (unsigned)done,
                   (unsigned)bytes_to_write);
        // The count still reports what was written. If 512 bytes are requested and 100 fit, the
        // caller gets 100 together with FSE_DENIED.
        result = FR_DENIED;
    }
    set_result(file, result);
    return (uint16_t)done;
}

bool ext_file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FIL* fil = file_object(storage, file);
    // The offset is unsigned, so a relative seek only moves forward: from position 100, an offset
    // of 20 gives 120. Going back needs from_start. Beyond the end, f_lseek extends a file opened
    // for writing and stops at the end of one opened for reading.
    const FSIZE_t position = from_start ? (FSIZE_t)offset : f_tell(fil) + offset;
    return set_result(file, f_lseek(fil, position));
}

uint64_t ext_file_tell(StorageData* storage, File* file) {
    FIL* fil = file_object(storage, file);
    // f_tell only reads a field of the FIL and cannot fail, so the error of an earlier operation
    // is cleared here. ext_file_size and ext_file_eof do the same.
    set_result(file, FR_OK);
    return f_tell(fil);
}

bool ext_file_truncate(StorageData* storage, File* file) {
    return set_result(file, f_truncate(file_object(storage, file)));
}

uint64_t ext_file_size(StorageData* storage, File* file) {
    FIL* fil = file_object(storage, file);
    set_result(file, FR_OK);
    return f_size(fil);
}

bool ext_file_sync(StorageData* storage, File* file) {
    return set_result(file, f_sync(file_object(storage, file)));
}

bool ext_file_eof(StorageData* storage, File* file) {
    FIL* fil = file_object(storage, file);
    set_result(file, FR_OK);
    return f_eof(fil);
}

// ---- directories

bool ext_dir_open(StorageData* storage, File* file, const char* path) {
    DIR* dir = static_cast<DIR*>(memmgr_malloc(sizeof(DIR)));
    // Ownership works as for files: the DIR stays attached after a failed open until ext_dir_close
    // frees it.
    storage_set_storage_file_data(file, dir, storage);
    return set_result(file, f_opendir(dir, path));
}

bool ext_dir_close(StorageData* storage, File* file) {
    DIR* dir = dir_object(storage, file);
    const bool result = set_result(file, f_closedir(dir));
    memmgr_free(dir);
    storage_set_storage_file_data(file, nullptr, storage);
    return result;
}

bool ext_dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    FILINFO* entry = static_cast<FILINFO*>(memmgr_malloc(sizeof(FILINFO)));
    bool result = set_result(file, f_readdir(dir_object(storage, file), entry));
    // FatFs signals the end of a directory with FR_OK and an empty name. It becomes FSE_NOT_EXIST
    // here while internal_error_id stays FR_OK, which separates a finished listing from a real
    // failure.
    if(result && entry->fname[0] == 0) {
        file->error_id = FSE_NOT_EXIST;
        result = false;
    }
    if(result) {
        if(fileinfo) {
            fileinfo->size = entry->fsize;
            fileinfo->flags = (entry->fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
        }
        // Room for the terminator first: no room at all means no name.
        if(name && name_length > 0) {
            // strnlen is POSIX, not standard C++: the terminator is looked for within the room.
            const size_t room = (size_t)name_length - 1;
            // A name that does not fit is cut, not refused. With name_length 5, room is 4, so
            // "config" has no terminator within it and is stored as "conf" plus the terminator.
            const void* end = memchr(entry->fname, '\0', room);
            const size_t length = end ? (size_t)(static_cast<const char*>(end) - entry->fname) : room;
            memcpy(name, entry->fname, length);
            name[length] = 0;
        }
    }
    memmgr_free(entry);
    return result;
}

bool ext_dir_rewind(StorageData* storage, File* file) {
    return set_result(file, f_rewinddir(dir_object(storage, file)));
}

// ---- path operations

FS_Error ext_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    (void)storage;
    FILINFO* entry = static_cast<FILINFO*>(memmgr_malloc(sizeof(FILINFO)));
    // fileinfo is filled only on success. The root folder has no directory entry, so f_stat
    // answers FR_INVALID_NAME for it.
    const FRESULT result = f_stat(path, entry);
    if(result == FR_OK && fileinfo) {
        fileinfo->size = entry->fsize;
        fileinfo->flags = (entry->fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
    }
    memmgr_free(entry);
    return storage_ext_parse_error(result);
}

FS_Error ext_remove(StorageData* storage, const char* path) {
    (void)storage;
    // Works for files and for folders, but a folder that still has entries is refused with
    // FR_DENIED.
    return storage_ext_parse_error(f_unlink(path));
}

// Declared ahead of its definition because is_root needs it.
bool next_name(const char** cursor, const char** name, size_t* length);

// Whether a volume path ("1:/", "1://") names the drive's root folder.
bool is_root(const char* path) {
    const char* rest = strchr(path, ':');
    // The drive prefix has to be skipped because next_name would take "1:" for a name. What is
    // left of "1:/" is "/", which holds no name and so is the root; "1:/a" still yields "a".
    rest = rest ? rest + 1 : path;
    const char* name;
    size_t length;
    return !next_name(&rest, &name, &length);
}

FS_Error ext_mkdir(StorageData* storage, const char* path) {
    (void)storage;
    // The root folder always exists; the FAT layer calls it an invalid name instead.
    if(is_root(path)) {
        return FSE_EXIST;
    }
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error ext_fs_info(StorageData* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space) {
    (void)storage;
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    const FRESULT result = f_getfree(fs_path, &free_clusters, &fs);
    // The outputs are written only on success. n_fatent counts the two reserved FAT entries, hence
    // the subtraction, and the cast to 64 bits comes before the multiplication so that volumes of
    // 4 GiB and more do not overflow.
    if(result == FR_OK) {
        *total_space = (uint64_t)(fs->n_fatent - 2) * fs->csize * SECTOR_SIZE;
        *free_space = (uint64_t)free_clusters * fs->csize * SECTOR_SIZE;
    }
    return storage_ext_parse_error(result);
}

// One name of a path as the FAT layer parses paths: "/" and "\" separate names, repeated separators count
// as one, and trailing spaces and dots are not part of a name.
bool next_name(const char** cursor, const char** name, size_t* length) {
    // The name points into the path and is not terminated, so it is valid only with its length.
    // For "//ab. /c" the result is "ab" with length 2, and the cursor stops at "/c" for the next
    // call. At the end of the path name and length are left untouched. A name of nothing but dots
    // and spaces still returns true, with length 0.
    const char* p = *cursor;
    while(*p == '/' || *p == '\\') {
        p++;
    }
    if(!*p) {
        *cursor = p;
        return false;
    }
    *name = p;
    while(*p && *p != '/' && *p != '\\') {
        p++;
    }
    size_t n = (size_t)(p - *name);
    while(n && ((*name)[n - 1] == ' ' || (*name)[n - 1] == '.')) {
        n--;
    }
    *length = n;
    *cursor = p;
    return true;
}

// Names compare as the FAT layer compares them: code point by code point after its up-case mapping.
bool names_equal(const char* a, size_t a_length, const char* b, size_t b_length) {
    const char* a_end = a + a_length;
    const char* b_end = b + b_length;
    while(a < a_end && b < b_end) {
        const char* a_start = a;
        const char* b_start = b;
        DWORD ca = fat_utf8_next(&a);
        DWORD cb = fat_utf8_next(&b);
        // The decoder knows nothing of the name's length, so a broken sequence at its end can
        // carry the cursor past it; comparing with the ends catches that. The byte comparison then
        // covers the rest from this character on.
        if(ca == 0xFFFFFFFF || cb == 0xFFFFFFFF || a > a_end || b > b_end) {
            // Not valid text: only the same bytes are the same name.
            return (size_t)(a_end - a_start) == (size_t)(b_end - b_start) &&
                   memcmp(a_start, b_start, (size_t)(a_end - a_start)) == 0;
        }
        // The up-case mapping takes 16-bit characters, so code points from 0x10000 up are compared
        // unchanged.
        if(ca < 0x10000) {
            ca = fat_upcase((WCHAR)ca);
        }
        if(cb < 0x10000) {
            cb = fat_upcase((WCHAR)cb);
        }
        if(ca != cb) {
            return false;
        }
    }
    // Both names must be used up: "ab" and "abc" agree until the first one ends, but only one
    // cursor is at its end.
    return a == a_end && b == b_end;
}

// Purely textual, with no access to the card. The drive prefix is compared as the first name, so
// "0:/a" and "1:/a" differ, while "1:/Foo//bar" and "1:/foo/BAR." are equivalent.
bool ext_equivalent_path(const char* path1, const char* path2) {
    const char* a = path1;
    const char* b = path2;
    for(;;) {
        const char* name_a = nullptr;
        const char* name_b = nullptr;
        size_t length_a = 0;
        size_t length_b = 0;
        const bool more_a = next_name(&a, &name_a, &length_a);
        const bool more_b = next_name(&b, &name_b, &length_b);
        if(more_a != more_b) {
            return false;
        }
        if(!more_a) {
            return true;
        }
        if(!names_equal(name_a, length_a, name_b, length_b)) {
            return false;
        }
    }
}

// ---- the storage

FS_Error ext_format(StorageData* storage) {
    SDData* sd = sd_data(storage);
    // The status moves ahead of each step, so after a failure it shows how far formatting came:
    // not accessible if f_mkfs failed, no file system if labelling failed, not mounted if the
    // final mount failed.
    storage->status = StorageStatusNotAccessible;
    BYTE* work = static_cast<BYTE*>(memmgr_malloc(MKFS_WORK_SIZE));
    MKFS_PARM options = {FM_ANY, 0, 0, 0, 0};
    FRESULT result = f_mkfs(sd->path, &options, work, MKFS_WORK_SIZE);
    memmgr_free(work);
    if(result != FR_OK) {
        return storage_ext_parse_error(result);
    }
    storage->status = StorageStatusNoFS;
    // f_setlabel expects the drive directly before the label, as in "1:Pellin SD". Two characters
    // of drive, nine of label and the terminator take 12 of the 13 bytes.
    char label[3 + sizeof(VOLUME_LABEL)];
    drive_of(sd, label);
    strcat(label, VOLUME_LABEL);
    result = f_setlabel(label);
    if(result != FR_OK) {
        return storage_ext_parse_error(result);
    }
    storage->status = StorageStatusNotMounted;
    return storage_ext_mount(storage);
}

FS_Error ext_info(StorageData* storage, SDInfo* info) {
    SDData* sd = sd_data(storage);
    zeli_check(info);
    // Cleared first because the three queries below are independent: whatever one of them cannot
    // supply stays zero while the others still fill their part.
    memset(info, 0, sizeof(*info));
    FRESULT first = f_getlabel(sd->path, info->label, nullptr);
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    const FRESULT result = f_getfree(sd->path, &free_clusters, &fs);
    if(result == FR_OK) {
        switch(fs->fs_type) {
            case FS_FAT12:
                info->fs_type = FST_FAT12;
                break;
            case FS_FAT16:
                info->fs_type = FST_FAT16;
                break;
            case FS_FAT32:
                info->fs_type = FST_FAT32;
                break;
            case FS_EXFAT:
                info->fs_type = FST_EXFAT;
                break;
            default:
                info->fs_type = FST_UNKNOWN;
                break;
        }
        const uint64_t total_sectors = (uint64_t)(fs->n_fatent - 2) * fs->csize;
        const uint64_t free_sectors = (uint64_t)free_clusters * fs->csize;
        // Dividing first rounds down to whole steps of 512 KiB: 3000 sectors give 2 * 512 = 1024.
        // ext_fs_info gives the exact size in bytes.
        info->kb_total = (uint32_t)(total_sectors / 1024 * 512);
        info->kb_free = (uint32_t)(free_sectors / 1024 * 512);
        // Counted in sectors, not bytes.
        info->cluster_size = (uint16_t)fs->csize;
        info->sector_size = SECTOR_SIZE;
    }
    // The earliest failure is returned: an error from the label query wins over one from
    // f_getfree. A failure to read the card's identification is not reported, and only leaves
    // those fields zero.
    if(first == FR_OK) {
        first = result;
    }
    ZeliHalSdInfo card;
    if(zeli_hal_sdmmc_get_card_info(&card) == ZeliHalSdErrorNone) {
        info->manufacturer_id = card.manufacturer_id;
        memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
        memcpy(info->product_name, card.product_name, sizeof(info->product_name));
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(first);
}

const char* ext_prefix(StorageData* storage) {
    return sd_data(storage)->path;
}

// The entries are matched by position. Several neighbours share a signature, such as truncate,
// sync and eof, so swapping them would compile without complaint.
const FS_Api fs_api = {
    {ext_file_open, ext_file_close, ext_file_read, ext_file_write, ext_file_seek, ext_file_tell,
     ext_file_truncate, ext_file_size, ext_file_sync, ext_file_eof},
    {ext_dir_open, ext_dir_close, ext_dir_read, ext_dir_rewind},
    {ext_stat, ext_remove, ext_mkdir, ext_fs_info, ext_equivalent_path},
    {storage_ext_mount, storage_ext_unmount, ext_format, ext_info, ext_prefix},
};

} // namespace

FS_Error storage_ext_parse_error(FRESULT error) {
    switch(error) {
        case FR_OK:
            return FSE_OK;
        case FR_DISK_ERR:
        case FR_INT_ERR:
            return FSE_INTERNAL;
        case FR_NOT_READY:
            return FSE_NOT_READY;
        case FR_NO_FILE:
        case FR_NO_PATH:
        case FR_NO_FILESYSTEM:
            return FSE_NOT_EXIST;
        case FR_INVALID_NAME:
            return FSE_INVALID_NAME;
        case FR_DENIED:
            return FSE_DENIED;
        case FR_EXIST:
            return FSE_EXIST;
        case FR_INVALID_OBJECT:
        case FR_INVALID_PARAMETER:
            return FSE_INVALID_PARAMETER;
        // Results without a counterpart above, such as FR_WRITE_PROTECTED or FR_TIMEOUT, are
        // reported as internal errors.
        default:
            return FSE_INTERNAL;
    }
}

void storage_ext_init(StorageData* storage, size_t logical_unit_number) {
    zeli_check(storage && logical_unit_number < FF_VOLUMES);
    SDData* sd = static_cast<SDData*>(memmgr_malloc(sizeof(SDData)));
    sd->fs = static_cast<FATFS*>(memmgr_malloc(sizeof(FATFS)));
    // Four bytes hold a prefix such as "1:/" and its terminator; the link call below writes it.
    sd->path = static_cast<char*>(memmgr_malloc(4));
    zeli_check(fatfs_link_logical_drive((BYTE)logical_unit_number, &user_diskio_driver, nullptr, sd->path) ==
               0);
    user_diskio_set_clock();
    storage->data = sd;
    storage->fs_api = &fs_api;
}

FS_Error storage_ext_init_bsp(void) {
    return zeli_hal_sdmmc_init_card() == ZeliHalSdErrorNone ? FSE_OK : FSE_NOT_READY;
}

FS_Error storage_ext_mount(StorageData* storage) {
    SDData* sd = sd_data(storage);
    // The 1 makes FatFs read the volume now, so a missing card or file system shows up here and
    // not at the first file access. On failure the status keeps its former value.
    const FRESULT result = f_mount(sd->fs, sd->path, 1);
    if(result == FR_OK) {
        storage->status = StorageStatusOK;
    }
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_unmount(StorageData* storage) {
    SDData* sd = sd_data(storage);
    // Only the registration ends. The FATFS object and the prefix stay allocated, so
    // storage_ext_mount can be called again.
    const FRESULT result = f_mount(nullptr, sd->path, 0);
    if(result == FR_OK) {
        storage->status = StorageStatusNotReady;
    }
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_mk_partititons(void) {
    LBA_t sectors = 0;
    // If the driver does not answer, the function returns here, before anything on the card has
    // been overwritten.
    const DRESULT status = disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
    if(status != RES_OK) {
        ZELI_LOG_E(TAG, "disk_ioctl failed: %d", (int)status);
        return FSE_INTERNAL;
    }
    // The backup partition's sectors, then the rest of the card (100 reads as "100 percent", cut to what
    // is left).
    const LBA_t partitions[4] = {BACKUP_PARTITION_SECTORS, 100, 0, 0};
    BYTE* work = static_cast<BYTE*>(memmgr_malloc(MKFS_WORK_SIZE));
    // The table has to be written first, because f_mkfs takes the bounds of each partition from
    // it. A failing step skips the later ones, which can leave the card partitioned but only
    // partly formatted. Both drives must be mounted again afterwards.
    FRESULT result = f_fdisk(0, partitions, work);
    if(result != FR_OK) {
        ZELI_LOG_E(TAG, "f_fdisk failed: %d", (int)result);
    } else {
        MKFS_PARM options = {FM_EXFAT, 0, 0, 0, 0};
        result = f_mkfs("0:/", &options, work, MKFS_WORK_SIZE);
        if(result != FR_OK) {
            ZELI_LOG_E(TAG, "f_mkfs \"0:/\" failed: %d", (int)result);
        } else {
            result = f_mkfs("1:/", &options, work, MKFS_WORK_SIZE);
            if(result != FR_OK) {
                ZELI_LOG_E(TAG, "f_mkfs \"1:/\" failed: %d", (int)result);
            }
        }
    }
    memmgr_free(work);
    return storage_ext_parse_error(result);
}
