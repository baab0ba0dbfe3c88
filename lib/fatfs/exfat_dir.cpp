// exFAT directories: file entry sets (file, stream extension, names), lookup by name hash.

#include "ff_internal.h"

namespace {

UINT wlen(const WCHAR* s) {
    UINT n = 0;
    while(s[n]) {
        n++;
    }
    return n;
}

// Name of the set in fs->dirbuf into out (terminated); returns its length.
UINT set_name(const BYTE* set, WCHAR* out) {
    UINT len = set[XDIR_NumName];
    for(UINT i = 0; i < len; i++) {
        out[i] = ld16(set + (2 + i / 15) * DIR_ENTRY + 2 + (i % 15) * 2);
    }
    out[len] = 0;
    return len;
}

} // namespace

FRESULT xdir_load(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    BYTE* e;
    FRESULT res = fat_dir_entry(dp, &e, false);
    if(res != FR_OK) {
        return res;
    }
    if(e[0] != ET_FILEDIR || e[XDIR_NumSec] < 2) {
        return FR_INT_ERR;
    }
    UINT total = e[XDIR_NumSec] + 1u;
    WORD sum = 0;
    for(UINT i = 0; i < total; i++) {
        if(i) {
            res = fat_dir_next(dp, false);
            if(res == FR_NO_FILE) {
                return FR_INT_ERR;
            }
            if(res == FR_OK) {
                res = fat_dir_entry(dp, &e, false);
            }
            if(res != FR_OK) {
                return res;
            }
        }
        if(i < FF_XDIR_ENTRIES) {
            memcpy(fs->dirbuf + i * DIR_ENTRY, e, DIR_ENTRY);
        }
        for(UINT k = 0; k < DIR_ENTRY; k++) {
            if(i == 0 && (k == XDIR_SetSum || k == XDIR_SetSum + 1)) {
                continue;
            }
            sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + e[k]);
        }
    }
    BYTE* d = fs->dirbuf;
    if(sum != ld16(d + XDIR_SetSum) || d[DIR_ENTRY] != ET_STREAM) {
        return FR_INT_ERR;
    }
    UINT names = (d[XDIR_NumName] + 14u) / 15u;
    if(d[XDIR_NumName] == 0 || 2 + names > total || 2 + names > FF_XDIR_ENTRIES) {
        return FR_INT_ERR;
    }
    for(UINT i = 0; i < names; i++) {
        if(d[(2 + i) * DIR_ENTRY] != ET_FILENAME) {
            return FR_INT_ERR;
        }
    }
    return FR_OK;
}

FRESULT xdir_store(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    BYTE* d = fs->dirbuf;
    UINT n = d[XDIR_NumSec] + 1u;
    if(n > FF_XDIR_ENTRIES) {
        return FR_INT_ERR;
    }
    st16(d + XDIR_SetSum, fat_xdir_sum(d, n));
    FRESULT res = fat_dir_sdi(dp, dp->blk_ofs);
    for(UINT i = 0; i < n && res == FR_OK; i++) {
        BYTE* e;
        res = fat_dir_entry(dp, &e, true);
        if(res == FR_OK) {
            memcpy(e, d + i * DIR_ENTRY, DIR_ENTRY);
            if(i + 1 < n) {
                res = fat_dir_next(dp, false);
            }
        }
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

FRESULT xdir_read(DIR* dp, bool label) {
    FRESULT res;
    while(dp->sect) {
        BYTE* e;
        res = fat_dir_entry(dp, &e, false);
        if(res != FR_OK) {
            return res;
        }
        BYTE c = e[0];
        if(c == 0) {
            return FR_NO_FILE;
        }
        if(label) {
            if(c == ET_VLABEL) {
                dp->blk_ofs = dp->dptr;
                return FR_OK;
            }
        } else if(c == ET_FILEDIR) {
            DWORD blk = dp->dptr;
            res = xdir_load(dp);
            if(res != FR_OK) {
                return res;
            }
            dp->blk_ofs = blk;
            dp->obj.attr = (BYTE)(ld16(dp->obj.fs->dirbuf + XDIR_Attr) & AM_MASK);
            return FR_OK;
        }
        res = fat_dir_next(dp, false);
        if(res != FR_OK) {
            return res;
        }
    }
    return FR_NO_FILE;
}

FRESULT xdir_find(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    const WCHAR* target = fs->lfnbuf;
    UINT tlen = wlen(target);
    WORD hash = fat_name_hash(target, tlen);
    FRESULT res = fat_dir_sdi(dp, 0);
    while(res == FR_OK) {
        res = xdir_read(dp, false);
        if(res != FR_OK) {
            return res;
        }
        const BYTE* d = fs->dirbuf;
        if(d[XDIR_NumName] == tlen && ld16(d + XDIR_NameHash) == hash) {
            bool same = true;
            for(UINT i = 0; i < tlen && same; i++) {
                WCHAR w = ld16(d + (2 + i / 15) * DIR_ENTRY + 2 + (i % 15) * 2);
                same = w == target[i] || fat_upcase(w) == fat_upcase(target[i]);
            }
            if(same) {
                return FR_OK;
            }
        }
        res = fat_dir_next(dp, false);
    }
    return res;
}

void xdir_init_set(BYTE* set, const WCHAR* name, UINT len, BYTE attr, DWORD tm) {
    UINT names = (len + 14) / 15;
    memset(set, 0, (2 + names) * DIR_ENTRY);
    set[0] = ET_FILEDIR;
    set[XDIR_NumSec] = (BYTE)(1 + names);
    st16(set + XDIR_Attr, attr);
    st32(set + XDIR_CrtTime, tm);
    st32(set + XDIR_ModTime, tm);
    st32(set + XDIR_AccTime, tm);
    set[DIR_ENTRY] = ET_STREAM;
    set[XDIR_GenFlags] = 0x01;
    set[XDIR_NumName] = (BYTE)len;
    st16(set + XDIR_NameHash, fat_name_hash(name, len));
    for(UINT i = 0; i < names; i++) {
        BYTE* e = set + (2 + i) * DIR_ENTRY;
        e[0] = ET_FILENAME;
        for(UINT k = 0; k < 15 && i * 15 + k < len; k++) {
            st16(e + 2 + k * 2, name[i * 15 + k]);
        }
    }
}

FRESULT xdir_register(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    UINT len = wlen(fs->lfnbuf);
    UINT n = 2 + (len + 14) / 15;
    if(n > FF_XDIR_ENTRIES) {
        return FR_INVALID_NAME;
    }
    FRESULT res = fat_dir_alloc(dp, n);
    if(res != FR_OK) {
        return res;
    }
    dp->blk_ofs = dp->dptr - (n - 1) * DIR_ENTRY;
    xdir_init_set(fs->dirbuf, fs->lfnbuf, len, AM_ARC, fat_now());
    res = xdir_store(dp);
    dp->obj.attr = AM_ARC;
    return res;
}

// On-card order of a new entry set. The set's checksum sits in its first entry, so a set that
// straddled two sectors would need two block writes to change, and a power cut between them would
// leave a set no reader accepts: its folder (or file) could be neither opened, listed nor removed,
// and every later power-on would stop at it. A set of up to 16 entries therefore never crosses a
// sector boundary (fat_dir_alloc starts its free run again at each sector): creating it and every
// later change of its sizes or clusters is one sector write, which a cut either stores or not.
// When the set starts a new sector, the end-of-directory entries (type 0) left at the end of the
// sector before would hide it from readers; they become unused entries (a deleted file entry,
// type 0x05), and that sector is on the card before the set is written, so a cut between them
// leaves at worst unused entries before the end of the directory. Longer sets (names past 210
// characters) still take two sectors and are not covered.
FRESULT xdir_pad_before(DIR* dp, DWORD ofs) {
    DWORD last = dp->dptr;
    if(ofs == 0 || ofs % SS != 0) {
        return FR_OK;
    }
    FRESULT res = fat_dir_sdi(dp, ofs - SS);
    bool padded = false;
    for(UINT i = 0; i < SS / DIR_ENTRY && res == FR_OK; i++) {
        BYTE* e;
        res = fat_dir_entry(dp, &e, false);
        if(res == FR_OK && e[0] == 0) {
            res = fat_dir_entry(dp, &e, true);
            if(res == FR_OK) {
                e[0] = ET_FILEDIR & 0x7F;
                padded = true;
            }
        }
        if(res == FR_OK && i + 1 < SS / DIR_ENTRY) {
            res = fat_dir_next(dp, false);
        }
    }
    if(res == FR_OK && padded) {
        res = fat_cache_flush(dp->obj.fs);
    }
    if(res == FR_OK) {
        res = fat_dir_sdi(dp, last);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

FRESULT xdir_remove(DIR* dp) {
    FRESULT res = fat_dir_sdi(dp, dp->blk_ofs);
    BYTE* e;
    if(res == FR_OK) {
        res = fat_dir_entry(dp, &e, true);
    }
    if(res != FR_OK) {
        return res;
    }
    if(e[0] != ET_FILEDIR) {
        return FR_INT_ERR;
    }
    UINT n = e[XDIR_NumSec] + 1u;
    for(UINT i = 0; i < n; i++) {
        if(i) {
            res = fat_dir_next(dp, false);
            if(res == FR_OK) {
                res = fat_dir_entry(dp, &e, true);
            }
            if(res != FR_OK) {
                return res == FR_NO_FILE ? FR_INT_ERR : res;
            }
        }
        e[0] &= 0x7F;
    }
    return FR_OK;
}

void xdir_get_fileinfo(DIR* dp, FILINFO* fno) {
    const BYTE* d = dp->obj.fs->dirbuf;
    WCHAR name[FF_MAX_LFN + 1];
    UINT len = set_name(d, name);
    fat_utf16_to_utf8(name, len, fno->fname, sizeof(fno->fname));
    fno->altname[0] = 0;
    fno->fattrib = (BYTE)(ld16(d + XDIR_Attr) & AM_MASK);
    fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld64(d + XDIR_FileSize);
    DWORD tm = ld32(d + XDIR_ModTime);
    fno->ftime = (WORD)tm;
    fno->fdate = (WORD)(tm >> 16);
}

FRESULT xdir_load_obj(DIR* dp, const FatObjectId* obj) {
    memset(dp, 0, sizeof(*dp));
    dp->obj.fs = obj->fs;
    dp->obj.sclust = obj->c_sclust;
    dp->obj.stat = obj->c_stat;
    dp->obj.objsize = obj->c_size;
    dp->obj.attr = AM_DIR;
    FRESULT res = fat_dir_sdi(dp, obj->c_ofs);
    if(res != FR_OK) {
        return res;
    }
    dp->blk_ofs = obj->c_ofs;
    return xdir_load(dp);
}

FRESULT xdir_update_alloc(const FatObjectId* obj, FSIZE_t valid, bool modified) {
    DIR dj;
    FRESULT res = xdir_load_obj(&dj, obj);
    if(res != FR_OK) {
        return res;
    }
    BYTE* d = obj->fs->dirbuf;
    d[XDIR_GenFlags] = (BYTE)(0x01 | ((obj->sclust && (obj->stat & OBJ_CONTIG)) ? 0x02 : 0));
    st32(d + XDIR_FstClus, obj->sclust);
    st64(d + XDIR_FileSize, obj->objsize);
    st64(d + XDIR_ValidFileSize, valid);
    if(modified) {
        DWORD tm = fat_now();
        st16(d + XDIR_Attr, (WORD)(ld16(d + XDIR_Attr) | AM_ARC));
        st32(d + XDIR_ModTime, tm);
        st32(d + XDIR_AccTime, tm);
        d[XDIR_ModTime10] = 0;
    }
    return xdir_store(&dj);
}
