#pragma once
// The SD card volume behind both storages: the operation table over the FAT layer, the card's bring-up,
// repartitioning and formatting.

#include "storage_i.h"

#include "fatfs/ff.h"

#include <stddef.h>

// Volume data of one storage.
typedef struct {
    FATFS* fs;
    char* path; // the drive prefix, "0:/" or "1:/"
} SDData;

// Attaches the card volume to `storage` as logical unit 0 ("0:", the backup partition) or 1 ("1:", the
// main partition).
void storage_ext_init(StorageData* storage, size_t logical_unit_number);
// Brings up the card; FSE_NOT_READY when that fails.
FS_Error storage_ext_init_bsp(void);
// Mounts the drive at once; on success the storage becomes ready.
FS_Error storage_ext_mount(StorageData* storage);
// Unregisters the drive; on success the storage becomes not ready.
FS_Error storage_ext_unmount(StorageData* storage);
// Writes a new partition table (256 MiB backup partition, the rest for the main one) and an exFAT file
// system on each.
FS_Error storage_ext_mk_partititons(void);
// The FAT layer's result as an FS_Error.
FS_Error storage_ext_parse_error(FRESULT error);
