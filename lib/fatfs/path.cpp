// Path walking: a path parsed segment by segment and followed from the root, or from the folder the
// last walk ended in.

#include "ff_internal.h"

namespace {

bool is_separator(TCHAR c) {
    return c == '/' || c == '\\';
}

bool invalid_name_char(DWORD c) {
    return c < 0x20 || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|';
}

// Parses one path segment into fs->lfnbuf (and, on FAT, the short-name basis into dp->fn).
FRESULT create_name(DIR* dp, const TCHAR** path) {
    FATFS* fs = dp->obj.fs;
    WCHAR* lfn = fs->lfnbuf;
    UINT di = 0;
    const TCHAR* p = *path;
    while(*p && !is_separator(*p)) {
        DWORD c = fat_utf8_next(&p);
        if(c == 0xFFFFFFFF || invalid_name_char(c)) {
            return FR_INVALID_NAME;
        }
        if(c >= 0x10000) {
            if(di + 2 > FF_MAX_LFN) {
                return FR_INVALID_NAME;
            }
            c -= 0x10000;
            lfn[di++] = (WCHAR)(0xD800 + (c >> 10));
            lfn[di++] = (WCHAR)(0xDC00 + (c & 0x3FF));
        } else {
            if(di + 1 > FF_MAX_LFN) {
                return FR_INVALID_NAME;
            }
            lfn[di++] = (WCHAR)c;
        }
    }
    while(is_separator(*p)) {
        p++;
    }
    *path = p;
    while(di && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) {
        di--;
    }
    if(di == 0) {
        return FR_INVALID_NAME;
    }
    lfn[di] = 0;
    if(fs->fs_type == FS_EXFAT) {
        memset(dp->fn, 0, sizeof(dp->fn));
    } else {
        fat_make_sfn(dp, di);
    }
    if(!*p) {
        dp->fn[NSFLAG] |= NS_LAST;
    }
    return FR_OK;
}

} // namespace

void fat_forget_walk(FATFS* fs) {
    fs->walk_len = 0;
}

namespace {

// Where the last segment of path starts (path itself when it has one segment): after the last run of
// separators that something follows.
const TCHAR* last_segment(const TCHAR* path) {
    const TCHAR* seg = path;
    for(const TCHAR* p = path; *p; p++) {
        if(is_separator(*p) && p[1] && !is_separator(p[1])) {
            seg = p + 1;
        }
    }
    return seg;
}

void remember_walk(DIR* dp, const TCHAR* text, UINT len) {
    FATFS* fs = dp->obj.fs;
    if(len == 0 || len > FF_WALK_TEXT) {
        return;
    }
    memcpy(fs->walk_text, text, len);
    fs->walk_len = (WORD)len;
    fs->walk_id = fs->id;
    fs->walk_sclust = dp->obj.sclust;
    fs->walk_stat = dp->obj.stat;
    fs->walk_size = dp->obj.objsize;
    fs->walk_c_sclust = dp->obj.c_sclust;
    fs->walk_c_stat = dp->obj.c_stat;
    fs->walk_c_size = dp->obj.c_size;
    fs->walk_c_ofs = dp->obj.c_ofs;
}

// The folder of path's last segment, when the last walk ended in the same folder by the same text.
bool resume_walk(DIR* dp, const TCHAR* text, UINT len) {
    FATFS* fs = dp->obj.fs;
    if(len == 0 || fs->walk_len != len || fs->walk_id != fs->id || memcmp(fs->walk_text, text, len) != 0) {
        return false;
    }
    dp->obj.sclust = fs->walk_sclust;
    dp->obj.attr = AM_DIR;
    dp->obj.stat = fs->walk_stat;
    dp->obj.objsize = fs->walk_size;
    dp->obj.c_sclust = fs->walk_c_sclust;
    dp->obj.c_stat = fs->walk_c_stat;
    dp->obj.c_size = fs->walk_c_size;
    dp->obj.c_ofs = fs->walk_c_ofs;
    return true;
}

} // namespace

// Each file of a folder being filled or emptied names the same folder: the walk to it is remembered
// (fs->walk_*) and the next path into it starts there. What a walk found stays true until the folder or
// one above it is removed or grows (fat_forget_walk), or the volume is mounted again (walk_id).
FRESULT fat_follow_path(DIR* dp, const TCHAR* path) {
    FATFS* fs = dp->obj.fs;
    while(is_separator(*path)) {
        path++;
    }
    dp->obj.sclust = fs->fs_type >= FS_FAT32 ? fs->dirbase : 0;
    dp->obj.attr = AM_DIR;
    dp->obj.stat = 0;
    dp->obj.objsize = 0;
    dp->obj.c_sclust = 0;
    dp->obj.c_stat = 0;
    dp->obj.c_size = 0;
    dp->obj.c_ofs = 0;
    if(!*path) {
        dp->fn[NSFLAG] = NS_NONAME;
        return fat_dir_sdi(dp, 0);
    }
    const TCHAR* start = path;
    const TCHAR* last = last_segment(path);
    if(resume_walk(dp, start, (UINT)(last - start))) {
        path = last;
    }
    for(;;) {
        const TCHAR* segment = path;
        FRESULT res = create_name(dp, &path);
        if(res != FR_OK) {
            return res;
        }
        BYTE ns = dp->fn[NSFLAG];
        if((ns & NS_LAST) && segment == last && segment != start) {
            remember_walk(dp, start, (UINT)(segment - start));
        }
        res = fat_dir_find(dp);
        ns = dp->fn[NSFLAG];
        if(res != FR_OK) {
            return (res == FR_NO_FILE && !(ns & NS_LAST)) ? FR_NO_PATH : res;
        }
        if(ns & NS_LAST) {
            return FR_OK;
        }
        if(!(dp->obj.attr & AM_DIR)) {
            return FR_NO_PATH;
        }
        res = fat_enter_dir(dp);
        if(res != FR_OK) {
            return res;
        }
    }
}
