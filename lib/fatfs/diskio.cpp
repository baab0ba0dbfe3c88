// Driver table of the physical drives and the calls that dispatch to it.

#include "ff_internal.h"

// Both volumes live on physical drive 0: logical drive 0 is its partition 1, logical drive 1 its
// partition 2.
PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

namespace {

// A null driver marks a free slot; the disk calls below test for it before dispatching.
struct DriveSlot {
    const FatfsDiskDriver* driver;
    void* context;
};

DriveSlot g_drives[FF_DRIVES];

// Packed FAT time for 1 January 2024, 00:00: 44 years since 1980 from bit 25, the month from bit
// 21, the day from bit 16.
DWORD default_clock() {
    return ((DWORD)(2024 - 1980) << 25) | (1u << 21) | (1u << 16);
}

DWORD (*g_clock)(void) = default_clock;

} // namespace

extern "C" {

// Replaces whatever driver the slot had, unlike fatfs_link_logical_drive. Returns 1 for a bad
// drive number or a null driver, 0 on success.
int fatfs_link_driver(BYTE pdrv, const FatfsDiskDriver* driver, void* context) {
    if(pdrv >= FF_DRIVES || !driver) {
        return 1;
    }
    g_drives[pdrv].driver = driver;
    g_drives[pdrv].context = context;
    fat_invalidate_drive(pdrv);
    return 0;
}

int fatfs_link_logical_drive(BYTE ldrv, const FatfsDiskDriver* driver, void* context, char* path) {
    if(ldrv >= FF_VOLUMES || !driver) {
        return 1;
    }
    BYTE pdrv = VolToPart[ldrv].pd;
    if(pdrv >= FF_DRIVES) {
        return 1;
    }
    DriveSlot& slot = g_drives[pdrv];
    // Linking the same driver and context again is allowed, because two logical drives can share
    // one physical drive. A different pair is refused.
    if(slot.driver && (slot.driver != driver || slot.context != context)) {
        return 1;
    }
    slot.driver = driver;
    slot.context = context;
    // The caller's buffer needs 4 bytes: logical drive 1 gives "1:/" and the terminator.
    if(path) {
        path[0] = (char)('0' + ldrv);
        path[1] = ':';
        path[2] = '/';
        path[3] = 0;
    }
    return 0;
}

void fatfs_unlink_driver(BYTE pdrv) {
    if(pdrv < FF_DRIVES) {
        // Invalidation comes first, while the driver is still linked.
        fat_invalidate_drive(pdrv);
        g_drives[pdrv].driver = nullptr;
        g_drives[pdrv].context = nullptr;
    }
}

DSTATUS disk_initialize(BYTE pdrv) {
    if(pdrv >= FF_DRIVES || !g_drives[pdrv].driver) {
        return STA_NOINIT | STA_NODISK;
    }
    return g_drives[pdrv].driver->disk_initialize(g_drives[pdrv].context);
}

DSTATUS disk_status(BYTE pdrv) {
    if(pdrv >= FF_DRIVES || !g_drives[pdrv].driver) {
        return STA_NOINIT | STA_NODISK;
    }
    return g_drives[pdrv].driver->disk_status(g_drives[pdrv].context);
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    if(pdrv >= FF_DRIVES || !g_drives[pdrv].driver) {
        return RES_NOTRDY;
    }
    return g_drives[pdrv].driver->disk_read(g_drives[pdrv].context, buff, sector, count);
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    if(pdrv >= FF_DRIVES || !g_drives[pdrv].driver) {
        return RES_NOTRDY;
    }
    return g_drives[pdrv].driver->disk_write(g_drives[pdrv].context, buff, sector, count);
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if(pdrv >= FF_DRIVES || !g_drives[pdrv].driver) {
        return RES_NOTRDY;
    }
    return g_drives[pdrv].driver->disk_ioctl(g_drives[pdrv].context, cmd, buff);
}

// Null restores the default clock, so g_clock can be called without a check.
void fatfs_set_clock(DWORD (*clock)(void)) {
    g_clock = clock ? clock : default_clock;
}

DWORD fatfs_get_time(void) {
    return g_clock();
}

} // extern "C"

DWORD fat_now(void) {
    return g_clock();
}
