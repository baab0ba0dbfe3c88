// File allocation table (FAT12/16/32, exFAT) and the exFAT allocation bitmap: cluster chains.

#include "ff_internal.h"

namespace {

DWORD eoc_value(FATFS* fs) {
    switch(fs->fs_type) {
        case FS_FAT12:
            return 0xFFF;
        case FS_FAT16:
            return 0xFFFF;
        case FS_FAT32:
            return 0x0FFFFFFF;
        default:
            return 0xFFFFFFFF;
    }
}

FRESULT bitmap_get(FATFS* fs, DWORD clst, bool* used) {
    DWORD idx = clst - 2;
    BYTE* b;
    FRESULT res = fat_cache_read(fs, fs->bitbase + idx / (SS * 8), &b);
    if(res == FR_OK) {
        *used = (b[(idx / 8) % SS] >> (idx % 8)) & 1;
    }
    return res;
}

FRESULT bitmap_set(FATFS* fs, DWORD clst, DWORD count, bool used) {
    while(count) {
        DWORD idx = clst - 2;
        BYTE* b;
        FRESULT res = fat_cache_write_alloc(fs, fs->bitbase + idx / (SS * 8), !used, &b);
        if(res != FR_OK) {
            return res;
        }
        // all bits of this sector in the range
        do {
            BYTE mask = (BYTE)(1u << (idx % 8));
            if(used) {
                b[(idx / 8) % SS] |= mask;
            } else {
                b[(idx / 8) % SS] &= (BYTE)~mask;
            }
            idx++;
            clst++;
            count--;
        } while(count && idx % (SS * 8));
    }
    return FR_OK;
}

// *free is set only on success: after a failed read the lookup has no value to give.
FRESULT is_free(FATFS* fs, DWORD clst, bool* free) {
    if(fs->fs_type == FS_EXFAT) {
        bool used;
        FRESULT res = bitmap_get(fs, clst, &used);
        if(res == FR_OK) {
            *free = !used;
        }
        return res;
    }
    DWORD v;
    FRESULT res = fat_get(fs, clst, &v);
    if(res == FR_OK) {
        *free = v == 0;
    }
    return res;
}

// First free cluster after hint (wrapping); *found 0 when the volume is full.
FRESULT find_free(FATFS* fs, DWORD hint, DWORD* found) {
    *found = 0;
    DWORD n = fs->n_fatent - 2;
    if(hint < 2 || hint >= fs->n_fatent) {
        hint = 1;
    }
    DWORD clst = hint;
    for(DWORD i = 0; i < n; i++) {
        clst++;
        if(clst >= fs->n_fatent) {
            clst = 2;
        }
        if(fs->fs_type == FS_EXFAT) {
            // skip whole bytes that are all in use
            DWORD idx = clst - 2;
            if(idx % 8 == 0 && i + 8 <= n) {
                BYTE* b;
                FRESULT res = fat_cache_read(fs, fs->bitbase + idx / (SS * 8), &b);
                if(res != FR_OK) {
                    return res;
                }
                if(b[(idx / 8) % SS] == 0xFF && clst + 8 <= fs->n_fatent) {
                    clst += 7;
                    i += 7;
                    continue;
                }
            }
        }
        bool free;
        FRESULT res = is_free(fs, clst, &free);
        if(res != FR_OK) {
            return res;
        }
        if(free) {
            *found = clst;
            return FR_OK;
        }
    }
    return FR_OK;
}

void note_change(FATFS* fs, long delta) {
    if(fs->free_clst <= fs->n_fatent - 2) {
        fs->free_clst = (DWORD)((long)fs->free_clst + delta);
    }
    fs->fsi_flag |= 2;
}

// `freeing`: the change gives clusters back (see the write-back order in cache.cpp).
FRESULT put_link(FATFS* fs, DWORD clst, DWORD val, bool freeing) {
    if(clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    BYTE* b;
    FRESULT res;
    switch(fs->fs_type) {
        case FS_FAT12: {
            DWORD bc = clst + clst / 2;
            res = fat_cache_write_alloc(fs, fs->fatbase + bc / SS, freeing, &b);
            if(res != FR_OK) {
                return res;
            }
            BYTE* p = b + bc % SS;
            *p = (clst & 1) ? (BYTE)((*p & 0x0F) | ((val << 4) & 0xF0)) : (BYTE)val;
            bc++;
            res = fat_cache_write_alloc(fs, fs->fatbase + bc / SS, freeing, &b);
            if(res != FR_OK) {
                return res;
            }
            p = b + bc % SS;
            *p = (clst & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | ((val >> 8) & 0x0F));
            return FR_OK;
        }
        case FS_FAT16:
            res = fat_cache_write_alloc(fs, fs->fatbase + clst / (SS / 2), freeing, &b);
            if(res == FR_OK) {
                st16(b + (clst % (SS / 2)) * 2, (WORD)val);
            }
            return res;
        case FS_FAT32:
            res = fat_cache_write_alloc(fs, fs->fatbase + clst / (SS / 4), freeing, &b);
            if(res == FR_OK) {
                BYTE* p = b + (clst % (SS / 4)) * 4;
                st32(p, (ld32(p) & 0xF0000000) | (val & 0x0FFFFFFF));
            }
            return res;
        case FS_EXFAT:
            res = fat_cache_write_alloc(fs, fs->fatbase + clst / (SS / 4), freeing, &b);
            if(res == FR_OK) {
                st32(b + (clst % (SS / 4)) * 4, val);
            }
            return res;
        default:
            return FR_INT_ERR;
    }
}

// The FAT sector that holds the first (last) byte of clst's entry.
LBA_t entry_sector(FATFS* fs, DWORD clst, bool last) {
    DWORD width = fs->fs_type == FS_FAT12 ? 0 : (fs->fs_type == FS_FAT16 ? 2 : 4);
    DWORD first = width ? clst * width : clst + clst / 2;
    return fs->fatbase + (first + (last ? (width ? width - 1 : 1) : 0)) / SS;
}

// Makes cand the end of a chain that ends at clst. The new end goes to the card before the link to it
// when they sit in different FAT sectors (the order inside a write-back group is by sector only): a cut
// between them leaves the new cluster taken and unreachable, never a chain that runs into a free one.
FRESULT append_link(FATFS* fs, DWORD clst, DWORD cand, DWORD eoc) {
    FRESULT res = put_link(fs, cand, eoc, false);
    for(int last = 0; last < 2; last++) {
        const LBA_t sect = entry_sector(fs, cand, last);
        if(res == FR_OK && sect != entry_sector(fs, clst, false) && sect != entry_sector(fs, clst, true)) {
            res = fat_cache_store(fs, sect);
        }
    }
    return res == FR_OK ? put_link(fs, clst, cand, false) : res;
}

} // namespace

bool fat_is_eoc(FATFS* fs, DWORD val) {
    switch(fs->fs_type) {
        case FS_FAT12:
            return val >= 0xFF8;
        case FS_FAT16:
            return val >= 0xFFF8;
        case FS_FAT32:
            return val >= 0x0FFFFFF8;
        default:
            return val == 0xFFFFFFFF;
    }
}

FRESULT fat_get(FATFS* fs, DWORD clst, DWORD* val) {
    if(clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    BYTE* b;
    FRESULT res;
    switch(fs->fs_type) {
        case FS_FAT12: {
            DWORD bc = clst + clst / 2;
            res = fat_cache_read(fs, fs->fatbase + bc / SS, &b);
            if(res != FR_OK) {
                return res;
            }
            DWORD w = b[bc % SS];
            bc++;
            res = fat_cache_read(fs, fs->fatbase + bc / SS, &b);
            if(res != FR_OK) {
                return res;
            }
            w |= (DWORD)b[bc % SS] << 8;
            *val = (clst & 1) ? (w >> 4) : (w & 0xFFF);
            return FR_OK;
        }
        case FS_FAT16:
            res = fat_cache_read(fs, fs->fatbase + clst / (SS / 2), &b);
            if(res == FR_OK) {
                *val = ld16(b + (clst % (SS / 2)) * 2);
            }
            return res;
        case FS_FAT32:
            res = fat_cache_read(fs, fs->fatbase + clst / (SS / 4), &b);
            if(res == FR_OK) {
                *val = ld32(b + (clst % (SS / 4)) * 4) & 0x0FFFFFFF;
            }
            return res;
        case FS_EXFAT:
            res = fat_cache_read(fs, fs->fatbase + clst / (SS / 4), &b);
            if(res == FR_OK) {
                *val = ld32(b + (clst % (SS / 4)) * 4);
            }
            return res;
        default:
            return FR_INT_ERR;
    }
}

FRESULT fat_put(FATFS* fs, DWORD clst, DWORD val) {
    return put_link(fs, clst, val, val == 0);
}

FRESULT fat_next(FatObjectId* obj, DWORD clst, DWORD* next) {
    FATFS* fs = obj->fs;
    if(fs->fs_type == FS_EXFAT && (obj->stat & OBJ_CONTIG)) {
        QWORD csz = (QWORD)fs->csize * SS;
        QWORD n = (obj->objsize + csz - 1) / csz;
        if(clst < obj->sclust || clst >= fs->n_fatent) {
            return FR_INT_ERR;
        }
        *next = (clst - obj->sclust + 1 < n) ? clst + 1 : CLUST_END;
        if(*next >= fs->n_fatent) {
            return FR_INT_ERR;
        }
        return FR_OK;
    }
    DWORD v;
    FRESULT res = fat_get(fs, clst, &v);
    if(res != FR_OK) {
        return res;
    }
    if(fat_is_eoc(fs, v)) {
        *next = CLUST_END;
        return FR_OK;
    }
    if(v < 2 || v >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    *next = v;
    return FR_OK;
}

FRESULT fat_create_chain(FatObjectId* obj, DWORD clst, DWORD* nclst) {
    FATFS* fs = obj->fs;
    *nclst = 0;
    DWORD cand = 0;
    FRESULT res;
    if(clst != 0) {
        if(clst < 2 || clst >= fs->n_fatent) {
            return FR_INT_ERR;
        }
        if(clst + 1 < fs->n_fatent) {
            bool free;
            res = is_free(fs, clst + 1, &free);
            if(res != FR_OK) {
                return res;
            }
            if(free) {
                cand = clst + 1;
            }
        }
    }
    if(!cand) {
        res = find_free(fs, clst ? clst : fs->last_clst, &cand);
        if(res != FR_OK || !cand) {
            return res;
        }
    }
    if(fs->fs_type == FS_EXFAT) {
        res = bitmap_set(fs, cand, 1, true);
        if(res != FR_OK) {
            return res;
        }
        if(clst == 0) {
            obj->stat |= OBJ_CONTIG;
        } else if(obj->stat & OBJ_CONTIG) {
            if(cand != clst + 1) {
                for(DWORD c = obj->sclust; c < clst && res == FR_OK; c++) {
                    res = fat_put(fs, c, c + 1);
                }
                if(res == FR_OK) {
                    res = append_link(fs, clst, cand, 0xFFFFFFFF);
                }
                obj->stat &= (BYTE)~OBJ_CONTIG;
            }
        } else {
            res = append_link(fs, clst, cand, 0xFFFFFFFF);
        }
    } else if(clst) {
        res = append_link(fs, clst, cand, eoc_value(fs));
    } else {
        res = fat_put(fs, cand, eoc_value(fs));
    }
    if(res != FR_OK) {
        return res;
    }
    fs->last_clst = cand;
    note_change(fs, -1);
    *nclst = cand;
    return FR_OK;
}

FRESULT fat_remove_chain(FatObjectId* obj, DWORD clst, DWORD pclst) {
    FATFS* fs = obj->fs;
    if(clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    FRESULT res = FR_OK;
    bool contig = fs->fs_type == FS_EXFAT && (obj->stat & OBJ_CONTIG);
    if(pclst && !contig) {
        // The new end goes with the frees: the entry's smaller size reaches the card first.
        res = put_link(fs, pclst, eoc_value(fs), true);
        if(res != FR_OK) {
            return res;
        }
    }
    if(contig) {
        QWORD csz = (QWORD)fs->csize * SS;
        QWORD end = obj->sclust + (obj->objsize + csz - 1) / csz;
        if(clst < obj->sclust || clst >= end || end > fs->n_fatent) {
            return FR_INT_ERR;
        }
        res = bitmap_set(fs, clst, (DWORD)(end - clst), false);
        if(res == FR_OK) {
            note_change(fs, (long)(end - clst));
        }
        return res;
    }
    DWORD freed = 0;
    for(DWORD guard = 0; guard < fs->n_fatent; guard++) {
        DWORD nxt;
        res = fat_get(fs, clst, &nxt);
        if(res != FR_OK) {
            break;
        }
        if(nxt == 0) {
            break; // already free: nothing further belongs to the chain
        }
        res = fat_put(fs, clst, 0);
        if(res == FR_OK && fs->fs_type == FS_EXFAT) {
            res = bitmap_set(fs, clst, 1, false);
        }
        if(res != FR_OK) {
            break;
        }
        freed++;
        if(fat_is_eoc(fs, nxt)) {
            break;
        }
        if(nxt < 2 || nxt >= fs->n_fatent) {
            res = FR_INT_ERR;
            break;
        }
        clst = nxt;
    }
    if(freed) {
        note_change(fs, (long)freed);
    }
    return res;
}

FRESULT fat_count_free(FATFS* fs, DWORD* nfree) {
    if(fs->free_clst <= fs->n_fatent - 2) {
        *nfree = fs->free_clst;
        return FR_OK;
    }
    DWORD n = 0;
    FRESULT res = FR_OK;
    if(fs->fs_type == FS_EXFAT) {
        DWORD bits = fs->n_fatent - 2;
        for(DWORD idx = 0; idx < bits && res == FR_OK;) {
            BYTE* b;
            res = fat_cache_read(fs, fs->bitbase + idx / (SS * 8), &b);
            for(UINT i = 0; res == FR_OK && i < SS && idx < bits; i++) {
                BYTE v = b[i];
                for(UINT k = 0; k < 8 && idx < bits; k++, idx++) {
                    if(!((v >> k) & 1)) {
                        n++;
                    }
                }
            }
        }
    } else if(fs->fs_type == FS_FAT12) {
        for(DWORD c = 2; c < fs->n_fatent && res == FR_OK; c++) {
            DWORD v;
            res = fat_get(fs, c, &v);
            if(res == FR_OK && v == 0) {
                n++;
            }
        }
    } else {
        UINT width = fs->fs_type == FS_FAT16 ? 2 : 4;
        UINT per = SS / width;
        for(DWORD c = 0; c < fs->n_fatent && res == FR_OK;) {
            BYTE* b;
            res = fat_cache_read(fs, fs->fatbase + c / per, &b);
            for(UINT i = 0; res == FR_OK && i < per && c < fs->n_fatent; i++, c++) {
                DWORD v = width == 2 ? ld16(b + i * 2) : (ld32(b + i * 4) & 0x0FFFFFFF);
                if(c >= 2 && v == 0) {
                    n++;
                }
            }
        }
    }
    if(res == FR_OK) {
        fs->free_clst = n;
        *nfree = n;
    }
    return res;
}
