// Logical drives: registration, finding and mounting the volume, flushing, free space.

#include "ff_internal.h"

namespace {

FATFS* g_fs[FF_VOLUMES];
WORD g_mount_id;

enum VbrKind { VbrFat, VbrExfat, VbrOther, VbrNone, VbrError };

bool power_of_two(DWORD v) {
    return v && !(v & (v - 1));
}

VbrKind check_vbr(FATFS* fs, LBA_t sect) {
    BYTE* b;
    if(fat_cache_read(fs, sect, &b) != FR_OK) {
        return VbrError;
    }
    bool sig = ld16(b + 510) == 0xAA55;
    if(!memcmp(b + 3, "EXFAT   ", 8)) {
        return sig ? VbrExfat : VbrNone;
    }
    if(!sig) {
        return VbrNone;
    }
    if((b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8) && ld16(b + 11) == SS && power_of_two(b[13]) &&
       ld16(b + 14) != 0 && (b[16] == 1 || b[16] == 2)) {
        return VbrFat;
    }
    return VbrOther;
}

FRESULT mount_exfat(FATFS* fs, LBA_t bsect) {
    BYTE* b;
    FRESULT res = fat_cache_read(fs, bsect, &b);
    if(res != FR_OK) {
        return res;
    }
    for(UINT i = 11; i < 64; i++) {
        if(b[i]) {
            return FR_NO_FILESYSTEM;
        }
    }
    if(b[105] != 1 || b[108] != 9 || b[109] > 16 || b[110] < 1 || b[110] > 2) {
        return FR_NO_FILESYSTEM;
    }
    QWORD vol_len = ld64(b + 72);
    DWORD fat_off = ld32(b + 80);
    DWORD fat_len = ld32(b + 84);
    DWORD heap_off = ld32(b + 88);
    DWORD n_clst = ld32(b + 92);
    DWORD root = ld32(b + 96);
    WORD flags = ld16(b + 106);
    if(vol_len < 2048 || (QWORD)bsect + vol_len > 0xFFFFFFFFull || n_clst == 0 || n_clst > 0xFFFFFFF5u ||
       fat_off < 24 || fat_len == 0 || (QWORD)fat_len * (SS / 4) < (QWORD)n_clst + 2 || heap_off < fat_off) {
        return FR_NO_FILESYSTEM;
    }
    fs->csize = 1u << b[109];
    if((QWORD)heap_off + (QWORD)n_clst * fs->csize > vol_len) {
        return FR_NO_FILESYSTEM;
    }
    fs->n_fatent = n_clst + 2;
    if(root < 2 || root >= fs->n_fatent) {
        return FR_NO_FILESYSTEM;
    }
    BYTE active = (b[110] == 2 && (flags & 1)) ? 1 : 0;
    fs->volbase = bsect;
    fs->fsize = fat_len;
    fs->n_fats = 1;
    fs->fatbase = bsect + fat_off + (active ? fat_len : 0);
    fs->database = bsect + heap_off;
    fs->dirbase = root;
    fs->n_rootdir = 0;
    fs->fs_type = FS_EXFAT; // needed by the directory walk below

    // The allocation bitmap is described in the root directory.
    DIR dj;
    memset(&dj, 0, sizeof(dj));
    dj.obj.fs = fs;
    dj.obj.sclust = root;
    dj.obj.attr = AM_DIR;
    res = fat_dir_sdi(&dj, 0);
    while(res == FR_OK) {
        BYTE* e;
        res = fat_dir_entry(&dj, &e, false);
        if(res != FR_OK) {
            break;
        }
        if(e[0] == 0) {
            res = FR_NO_FILE;
            break;
        }
        if(e[0] == ET_BITMAP && (e[1] & 1) == active) {
            DWORD bclst = ld32(e + 20);
            QWORD blen = ld64(e + 24);
            if(bclst < 2 || bclst >= fs->n_fatent || blen < (QWORD)(n_clst + 7) / 8) {
                res = FR_NO_FILESYSTEM;
                break;
            }
            fs->bitbase = fat_clust2sect(fs, bclst);
            return FR_OK;
        }
        res = fat_dir_next(&dj, false);
    }
    fs->fs_type = 0;
    return (res == FR_NO_FILE || res == FR_INT_ERR) ? FR_NO_FILESYSTEM : res;
}

FRESULT mount_fat(FATFS* fs, LBA_t bsect) {
    BYTE* b;
    FRESULT res = fat_cache_read(fs, bsect, &b);
    if(res != FR_OK) {
        return res;
    }
    DWORD csize = b[13];
    DWORD rsv = ld16(b + 14);
    BYTE n_fats = b[16];
    DWORD n_root = ld16(b + 17);
    DWORD tot = ld16(b + 19) ? ld16(b + 19) : ld32(b + 32);
    DWORD fsize = ld16(b + 22) ? ld16(b + 22) : ld32(b + 36);
    if(fsize == 0 || tot == 0 || n_root % (SS / DIR_ENTRY)) {
        return FR_NO_FILESYSTEM;
    }
    QWORD sysect = (QWORD)rsv + (QWORD)fsize * n_fats + n_root / (SS / DIR_ENTRY);
    if(tot <= sysect) {
        return FR_NO_FILESYSTEM;
    }
    DWORD n_clst = (DWORD)((tot - sysect) / csize);
    if(n_clst == 0) {
        return FR_NO_FILESYSTEM;
    }
    BYTE type = n_clst < 4085 ? FS_FAT12 : n_clst < 65525 ? FS_FAT16 : FS_FAT32;
    fs->csize = csize;
    fs->n_fatent = n_clst + 2;
    fs->volbase = bsect;
    fs->fsize = fsize;
    fs->n_fats = n_fats;
    fs->fatbase = bsect + rsv;
    fs->database = bsect + (LBA_t)sysect;
    fs->fsi_flag = 0;
    QWORD need;
    if(type == FS_FAT32) {
        if(n_root != 0 || ld16(b + 22) != 0 || ld16(b + 42) != 0) {
            return FR_NO_FILESYSTEM;
        }
        WORD ext = ld16(b + 40);
        if(ext & 0x80) { // mirroring off: only the active FAT is used
            BYTE active = ext & 0x0F;
            if(active >= n_fats) {
                return FR_NO_FILESYSTEM;
            }
            fs->fatbase += (LBA_t)active * fsize;
            fs->n_fats = 1;
        }
        fs->dirbase = ld32(b + 44);
        fs->n_rootdir = 0;
        if(fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) {
            return FR_NO_FILESYSTEM;
        }
        need = (QWORD)fs->n_fatent * 4;
        WORD fsi = ld16(b + 48);
        if(fsi != 0 && fsi < rsv) {
            fs->fsi_sect = bsect + fsi;
            BYTE* f;
            res = fat_cache_read(fs, fs->fsi_sect, &f);
            if(res != FR_OK) {
                return res;
            }
            if(ld32(f) == 0x41615252 && ld32(f + 484) == 0x61417272 && ld16(f + 510) == 0xAA55) {
                fs->fsi_flag = 1;
                DWORD hint = ld32(f + 492);
                if(hint >= 2 && hint < fs->n_fatent) {
                    fs->last_clst = hint;
                }
            }
        }
    } else {
        if(n_root == 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = fs->fatbase + (LBA_t)fsize * n_fats;
        fs->n_rootdir = (WORD)n_root;
        need = type == FS_FAT16 ? (QWORD)fs->n_fatent * 2 : ((QWORD)fs->n_fatent * 3 + 1) / 2;
    }
    if((QWORD)fsize * SS < need) {
        return FR_NO_FILESYSTEM;
    }
    fs->fs_type = type;
    return FR_OK;
}

FRESULT find_volume(FATFS* fs, BYTE vol) {
    BYTE pt = VolToPart[vol].pt;
    VbrKind kind = check_vbr(fs, 0);
    if(kind == VbrError) {
        return FR_DISK_ERR;
    }
    LBA_t bsect = 0;
    if(pt == 0 && (kind == VbrFat || kind == VbrExfat)) {
        return kind == VbrFat ? mount_fat(fs, 0) : mount_exfat(fs, 0);
    }
    if(kind == VbrNone || pt > 4) {
        return FR_NO_FILESYSTEM;
    }
    LBA_t starts[4];
    BYTE types[4];
    BYTE* b;
    FRESULT res = fat_cache_read(fs, 0, &b);
    if(res != FR_OK) {
        return res;
    }
    for(UINT i = 0; i < 4; i++) {
        types[i] = b[446 + 16 * i + 4];
        starts[i] = ld32(b + 446 + 16 * i + 8);
    }
    for(UINT i = (pt ? pt - 1 : 0); i < (pt ? pt : 4u); i++) {
        if(types[i] == 0 || types[i] == 0xEE || starts[i] == 0) {
            continue;
        }
        bsect = starts[i];
        kind = check_vbr(fs, bsect);
        if(kind == VbrError) {
            return FR_DISK_ERR;
        }
        if(kind == VbrFat) {
            return mount_fat(fs, bsect);
        }
        if(kind == VbrExfat) {
            return mount_exfat(fs, bsect);
        }
    }
    return FR_NO_FILESYSTEM;
}

} // namespace

int fat_drive_number(const TCHAR** path) {
    const TCHAR* p = *path;
    if(!p) {
        return -1;
    }
    const TCHAR* colon = nullptr;
    for(const TCHAR* q = p; *q && *q != '/' && *q != '\\'; q++) {
        if(*q == ':') {
            colon = q;
            break;
        }
    }
    if(!colon) {
        return 0;
    }
    if(colon - p != 1 || p[0] < '0' || p[0] >= '0' + FF_VOLUMES) {
        return -1;
    }
    *path = colon + 1;
    return p[0] - '0';
}

FATFS* fat_registered(BYTE ldrv) {
    return ldrv < FF_VOLUMES ? g_fs[ldrv] : nullptr;
}

void fat_invalidate_drive(BYTE pdrv) {
    for(FATFS* fs : g_fs) {
        if(fs && fs->fs_type && fs->pdrv == pdrv) {
            fs->fs_type = 0;
            fat_cache_discard(fs);
        }
    }
}

LBA_t fat_clust2sect(FATFS* fs, DWORD clst) {
    return fs->database + (LBA_t)(clst - 2) * fs->csize;
}

FRESULT fat_mount_volume(const TCHAR** path, FATFS** rfs, BYTE need_write) {
    *rfs = nullptr;
    int vol = fat_drive_number(path);
    if(vol < 0) {
        return FR_INVALID_DRIVE;
    }
    FATFS* fs = g_fs[vol];
    if(!fs) {
        return FR_NOT_ENABLED;
    }
    *rfs = fs;
    if(fs->fs_type) {
        DSTATUS stat = disk_status(fs->pdrv);
        if(!(stat & STA_NOINIT)) {
            if(need_write && (stat & STA_PROTECT)) {
                return FR_WRITE_PROTECTED;
            }
            return FR_OK;
        }
    }
    fs->fs_type = 0;
    fat_cache_discard(fs);
    fat_forget_walk(fs);
    fs->ldrv = (BYTE)vol;
    fs->pdrv = VolToPart[vol].pd;
    DSTATUS stat = disk_initialize(fs->pdrv);
    if(stat & STA_NOINIT) {
        return FR_NOT_READY;
    }
    if(need_write && (stat & STA_PROTECT)) {
        return FR_WRITE_PROTECTED;
    }
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 1;
    fs->fsi_flag = 0;
    fs->bitbase = 0;
    fs->fsi_sect = 0;
    FRESULT res = find_volume(fs, (BYTE)vol);
    if(res != FR_OK) {
        fs->fs_type = 0;
        fat_cache_discard(fs);
        return res;
    }
    if(++g_mount_id == 0) {
        g_mount_id = 1;
    }
    fs->id = g_mount_id;
    return FR_OK;
}

FRESULT fat_sync_fs(FATFS* fs) {
    FRESULT res = fat_cache_flush(fs);
    if(res == FR_OK && fs->fs_type == FS_FAT32 && (fs->fsi_flag & 3) == 3) {
        DWORD nfree;
        res = fat_count_free(fs, &nfree);
        BYTE* f;
        if(res == FR_OK) {
            res = fat_cache_write(fs, fs->fsi_sect, &f);
        }
        if(res == FR_OK) {
            st32(f + 488, nfree);
            st32(f + 492, fs->last_clst);
            res = fat_cache_flush(fs);
        }
        if(res == FR_OK) {
            fs->fsi_flag &= (BYTE)~2;
        }
    }
    if(res == FR_OK && disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) != RES_OK) {
        res = FR_DISK_ERR;
    }
    return res;
}

FRESULT fat_validate(FatObjectId* obj) {
    if(!obj || !obj->fs || !obj->fs->fs_type || obj->id != obj->fs->id) {
        return FR_INVALID_OBJECT;
    }
    if(disk_status(obj->fs->pdrv) & STA_NOINIT) {
        return FR_INVALID_OBJECT;
    }
    return FR_OK;
}

extern "C" FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    const TCHAR* rp = path ? path : "";
    int vol = fat_drive_number(&rp);
    if(vol < 0) {
        return FR_INVALID_DRIVE;
    }
    FATFS* cur = g_fs[vol];
    if(cur) {
        if(cur->fs_type && !(disk_status(cur->pdrv) & STA_NOINIT)) {
            fat_sync_fs(cur);
        }
        cur->fs_type = 0;
        fat_cache_discard(cur);
    }
    g_fs[vol] = fs;
    if(fs) {
        fs->fs_type = 0;
        fs->cache_clock = 0;
        fat_cache_discard(fs);
    }
    if(!fs || opt != 1) {
        return FR_OK;
    }
    rp = path ? path : "";
    FATFS* mfs;
    return fat_mount_volume(&rp, &mfs, 0);
}

extern "C" FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = fat_mount_volume(&path, &fs, 0);
    if(res != FR_OK) {
        return res;
    }
    DWORD n;
    res = fat_count_free(fs, &n);
    if(res != FR_OK) {
        return res;
    }
    if(nclst) {
        *nclst = n;
    }
    if(fatfs) {
        *fatfs = fs;
    }
    return FR_OK;
}
