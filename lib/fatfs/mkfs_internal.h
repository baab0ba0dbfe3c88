#pragma once
// Shared pieces of volume creation (mkfs.cpp, mkfs_exfat.cpp).

#include "ff_internal.h"

struct MkfsTarget {
    BYTE pdrv;
    LBA_t b_vol;  // first sector of the volume
    LBA_t sz_vol; // sectors in the volume
    DWORD align;  // data alignment in sectors
    DWORD au;     // requested cluster size in sectors (0: automatic)
    BYTE* work;   // work buffer
    UINT ws;      // its size in sectors
    DWORD vsn;    // serial number
};

// Writes count zero sectors from sect on.
FRESULT mkfs_zero(const MkfsTarget& t, LBA_t sect, DWORD count);
FRESULT mkfs_write(const MkfsTarget& t, const BYTE* buf, LBA_t sect, UINT count);
// Formats the target as exFAT; FR_MKFS_ABORTED when the layout is impossible.
FRESULT mkfs_exfat(const MkfsTarget& t);
