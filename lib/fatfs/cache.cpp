// Per-volume cache of file-system sectors (write-back), and data transfers kept coherent with it.
//
// Write-back order. A power cut stores some prefix of the sector writes and nothing after, so the order
// in which dirty sectors reach the card decides what a cut can leave behind. Dirty sectors go in three
// groups, each group in sector order:
//   1. FAT and bitmap sectors that mark clusters in use (FAT_DIRTY_ALLOC);
//   2. directory entries and every other sector (FAT_DIRTY_ENTRY);
//   3. FAT and bitmap sectors that give clusters back (FAT_DIRTY_FREE).
// An entry therefore never points at a cluster the card still calls free, and a cluster is called free
// only once no entry on the card points at it. A cut between the groups leaves clusters marked in use
// that nothing references: lost space that a check reports at most as a leak, never a cluster that two
// files could come to share. The next run of the same work then finds the volume consistent and
// converges. To keep the groups apart, a FAT or bitmap sector about to change in the other direction
// than its pending change (a free after an allocation, or the reverse) first makes the whole cache go
// out in order; so does the eviction of any dirty sector.

#include "ff_internal.h"

namespace {

const BYTE kZeroSector[SS] = {};

bool is_fat_sector(FATFS* fs, LBA_t sect) {
    return fs->fs_type != FS_EXFAT && fs->n_fats == 2 && sect >= fs->fatbase &&
           sect < fs->fatbase + fs->fsize;
}

FRESULT write_back(FATFS* fs, FatCacheSlot* slot) {
    if(disk_write(fs->pdrv, slot->buf, slot->sect, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    // FAT sectors go to every copy of the FAT.
    if(is_fat_sector(fs, slot->sect)) {
        if(disk_write(fs->pdrv, slot->buf, slot->sect + fs->fsize, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    slot->dirty = 0;
    return FR_OK;
}

// Writes every dirty sector of one group, lowest sector first.
FRESULT flush_group(FATFS* fs, BYTE group) {
    for(;;) {
        FatCacheSlot* next = nullptr;
        for(FatCacheSlot& slot : fs->cache) {
            if(slot.valid && slot.dirty == group && (!next || slot.sect < next->sect)) {
                next = &slot;
            }
        }
        if(!next) {
            return FR_OK;
        }
        FRESULT res = write_back(fs, next);
        if(res != FR_OK) {
            return res;
        }
    }
}

FRESULT take_slot(FATFS* fs, LBA_t sect, bool load, FatCacheSlot** out) {
    FatCacheSlot* victim = nullptr;
    for(FatCacheSlot& slot : fs->cache) {
        if(slot.valid && slot.sect == sect) {
            slot.used = ++fs->cache_clock;
            *out = &slot;
            return FR_OK;
        }
    }
    for(FatCacheSlot& slot : fs->cache) {
        if(!slot.valid) {
            victim = &slot;
            break;
        }
        if(!victim || slot.used < victim->used) {
            victim = &slot;
        }
    }
    if(victim->valid && victim->dirty) {
        // A dirty sector may only leave with the groups before it: all of them go, in order.
        FRESULT res = fat_cache_flush(fs);
        if(res != FR_OK) {
            return res;
        }
    }
    victim->valid = 0;
    if(load) {
        if(disk_read(fs->pdrv, victim->buf, sect, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    } else {
        memset(victim->buf, 0, SS);
    }
    victim->sect = sect;
    victim->valid = 1;
    victim->dirty = 0;
    victim->used = ++fs->cache_clock;
    *out = victim;
    return FR_OK;
}

FRESULT take_dirty(FATFS* fs, LBA_t sect, bool load, BYTE group, BYTE** buf) {
    FatCacheSlot* slot;
    FRESULT res = take_slot(fs, sect, load, &slot);
    if(res != FR_OK) {
        return res;
    }
    if(slot->dirty && slot->dirty != group) {
        // The sector waits in the other allocation group: everything goes out first, in order.
        res = fat_cache_flush(fs);
        if(res != FR_OK) {
            return res;
        }
    }
    slot->dirty = group;
    *buf = slot->buf;
    return FR_OK;
}

} // namespace

FRESULT fat_cache_read(FATFS* fs, LBA_t sect, BYTE** buf) {
    FatCacheSlot* slot;
    FRESULT res = take_slot(fs, sect, true, &slot);
    if(res == FR_OK) {
        *buf = slot->buf;
    }
    return res;
}

FRESULT fat_cache_write(FATFS* fs, LBA_t sect, BYTE** buf) {
    return take_dirty(fs, sect, true, FAT_DIRTY_ENTRY, buf);
}

FRESULT fat_cache_write_alloc(FATFS* fs, LBA_t sect, bool freeing, BYTE** buf) {
    return take_dirty(fs, sect, true, freeing ? FAT_DIRTY_FREE : FAT_DIRTY_ALLOC, buf);
}

FRESULT fat_cache_fresh(FATFS* fs, LBA_t sect, BYTE** buf) {
    FRESULT res = take_dirty(fs, sect, false, FAT_DIRTY_ENTRY, buf);
    if(res == FR_OK) {
        memset(*buf, 0, SS);
    }
    return res;
}

FRESULT fat_cache_flush(FATFS* fs) {
    // On a failure the later groups stay dirty: writing them could break the order above.
    FRESULT res = flush_group(fs, FAT_DIRTY_ALLOC);
    if(res == FR_OK) {
        res = flush_group(fs, FAT_DIRTY_ENTRY);
    }
    if(res == FR_OK) {
        res = flush_group(fs, FAT_DIRTY_FREE);
    }
    return res;
}

FRESULT fat_cache_store(FATFS* fs, LBA_t sect) {
    for(FatCacheSlot& slot : fs->cache) {
        if(slot.valid && slot.dirty && slot.sect == sect) {
            return write_back(fs, &slot);
        }
    }
    return FR_OK;
}

void fat_cache_discard(FATFS* fs) {
    for(FatCacheSlot& slot : fs->cache) {
        slot.valid = 0;
        slot.dirty = 0;
    }
}

FRESULT fat_data_read(FATFS* fs, BYTE* buf, LBA_t sect, UINT count) {
    if(disk_read(fs->pdrv, buf, sect, count) != RES_OK) {
        return FR_DISK_ERR;
    }
    for(FatCacheSlot& slot : fs->cache) {
        if(slot.valid && slot.dirty && slot.sect >= sect && slot.sect - sect < count) {
            memcpy(buf + (slot.sect - sect) * SS, slot.buf, SS);
        }
    }
    return FR_OK;
}

FRESULT fat_data_write(FATFS* fs, const BYTE* buf, LBA_t sect, UINT count) {
    for(FatCacheSlot& slot : fs->cache) {
        if(slot.valid && slot.sect >= sect && slot.sect - sect < count) {
            slot.valid = 0;
            slot.dirty = 0;
        }
    }
    if(disk_write(fs->pdrv, buf, sect, count) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}

FRESULT fat_zero_cluster(FATFS* fs, DWORD clst) {
    const LBA_t sect = fat_clust2sect(fs, clst);
    for(FatCacheSlot& slot : fs->cache) {
        if(slot.valid && slot.sect >= sect && slot.sect - sect < fs->csize) {
            slot.valid = 0;
            slot.dirty = 0;
        }
    }
    // One multi-block transfer when the driver can write zeros itself; otherwise sector by sector.
    LBA_t range[2] = {sect, fs->csize};
    DRESULT zeroed = disk_ioctl(fs->pdrv, CTRL_ZERO, range);
    if(zeroed == RES_OK) {
        return FR_OK;
    }
    if(zeroed != RES_PARERR) {
        return FR_DISK_ERR;
    }
    for(DWORD i = 0; i < fs->csize; i++) {
        FRESULT res = fat_data_write(fs, kZeroSector, sect + i, 1);
        if(res != FR_OK) {
            return res;
        }
    }
    return FR_OK;
}
