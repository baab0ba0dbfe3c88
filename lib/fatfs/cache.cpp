// Per-volume cache of file-system sectors (write-back), and data transfers kept coherent with it.

#include "ff_internal.h"

namespace {

const BYTE kZeroSector[SS] = {};

FRESULT write_back(FATFS* fs, FatCacheSlot* slot) {
    if(disk_write(fs->pdrv, slot->buf, slot->sect, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    // FAT sectors go to every copy of the FAT.
    if(fs->fs_type != FS_EXFAT && fs->n_fats == 2 && slot->sect >= fs->fatbase &&
       slot->sect < fs->fatbase + fs->fsize) {
        if(disk_write(fs->pdrv, slot->buf, slot->sect + fs->fsize, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    slot->dirty = 0;
    return FR_OK;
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
        FRESULT res = write_back(fs, victim);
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
    FatCacheSlot* slot;
    FRESULT res = take_slot(fs, sect, true, &slot);
    if(res == FR_OK) {
        slot->dirty = 1;
        *buf = slot->buf;
    }
    return res;
}

FRESULT fat_cache_fresh(FATFS* fs, LBA_t sect, BYTE** buf) {
    FatCacheSlot* slot;
    FRESULT res = take_slot(fs, sect, false, &slot);
    if(res == FR_OK) {
        memset(slot->buf, 0, SS);
        slot->dirty = 1;
        *buf = slot->buf;
    }
    return res;
}

FRESULT fat_cache_flush(FATFS* fs) {
    FRESULT result = FR_OK;
    for(FatCacheSlot& slot : fs->cache) {
        if(slot.valid && slot.dirty) {
            FRESULT res = write_back(fs, &slot);
            if(res != FR_OK) {
                result = res;
            }
        }
    }
    return result;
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
    LBA_t sect = fat_clust2sect(fs, clst);
    for(DWORD i = 0; i < fs->csize; i++) {
        FRESULT res = fat_data_write(fs, kZeroSector, sect + i, 1);
        if(res != FR_OK) {
            return res;
        }
    }
    return FR_OK;
}
