// Volume label and serial number.

#include "ff_internal.h"

namespace {

// Reads and changes a volume's label, and reads its serial number. Both entry points mount the
// volume, position a directory object on the root and search for the label entry, which serves as
// the label's main copy. Setting a label checks the whole text before touching the directory, then
// updates or creates the entry, copies the label into the FAT boot records and finally syncs the
// volume. exFAT labels are held as UTF-16 and FAT labels as eleven space-padded bytes, so most
// steps branch on the volume type.
void open_root(DIR* dj, FATFS* fs) {
    memset(dj, 0, sizeof(*dj));
    dj->obj.fs = fs;
    dj->obj.sclust = fs->fs_type >= FS_FAT32 ? fs->dirbase : 0;
    dj->obj.attr = AM_DIR;
}

// The c < 0x20 test must come first: strchr also matches the terminating NUL, and control
// characters are refused anyway.
bool fat_label_char_invalid(DWORD c) {
    return c < 0x20 || c >= 0x7F || strchr("\"*+,./:;<=>?[\\]|", (int)c) != nullptr;
}

// Characters from 0x80 up are passed to strchr as 1, which is not in the set. Without that, strchr
// would narrow them to a char, and U+012A would be taken for '*' (0x2A).
bool exfat_label_char_invalid(DWORD c) {
    return c < 0x20 || strchr("\"*/:<>?\\|", (int)(c < 0x80 ? c : 1)) != nullptr;
}

// Writes the label into the boot record(s) of a FAT volume.
FRESULT set_boot_label(FATFS* fs, const BYTE* lbl) {
    BYTE* b;
    FRESULT res = fat_cache_write(fs, fs->volbase, &b);
    if(res != FR_OK) {
        return res;
    }
    UINT ofs = fs->fs_type == FS_FAT32 ? 71 : 43;
    UINT sig = fs->fs_type == FS_FAT32 ? 66 : 38;
    // Read the backup sector number now, because b is reused for the backup sector below. Zero
    // means there is no second copy to update.
    WORD backup = fs->fs_type == FS_FAT32 ? ld16(b + 50) : 0;
    if(b[sig] != 0x29) {
        return FR_OK; // no extended boot record fields
    }
    memcpy(b + ofs, lbl, 11);
    // The backup must lie inside the reserved area, before the first FAT; otherwise the write
    // would land in file system data.
    if(backup && backup < fs->fatbase - fs->volbase) {
        res = fat_cache_write(fs, fs->volbase + backup, &b);
        if(res == FR_OK && b[sig] == 0x29) {
            memcpy(b + ofs, lbl, 11);
        }
    }
    return res;
}

} // namespace

extern "C" FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = fat_mount_volume(&path, &fs, 0);
    if(res != FR_OK) {
        return res;
    }
    if(label) {
        DIR dj;
        open_root(&dj, fs);
        res = fat_dir_sdi(&dj, 0);
        if(res == FR_OK) {
            res = fat_dir_read(&dj, true);
        }
        // Terminate the string before the entry is fetched, so a volume without a label yields an
        // empty string and success.
        label[0] = 0;
        if(res == FR_OK) {
            BYTE* e;
            res = fat_dir_entry(&dj, &e, false);
            if(res == FR_OK) {
                WCHAR w[11];
                UINT n = 0;
                if(fs->fs_type == FS_EXFAT) {
                    n = e[XDIR_NumLabel] > 11 ? 11 : e[XDIR_NumLabel];
                    for(UINT i = 0; i < n; i++) {
                        w[i] = ld16(e + XDIR_Label + i * 2);
                    }
                } else {
                    n = 11;
                    while(n && e[n - 1] == ' ') {
                        n--;
                    }
                    for(UINT i = 0; i < n; i++) {
                        // A first byte equal to DDEM would mark the entry as deleted, so it is
                        // stored as RDDEM and turned back here.
                        w[i] = fat_cp437_decode((i == 0 && e[0] == RDDEM) ? DDEM : e[i]);
                    }
                }
                // 34 bytes hold the worst case: 11 UTF-16 units of up to 3 UTF-8 bytes each, plus
                // the terminator.
                fat_utf16_to_utf8(w, n, label, 34);
            }
        } else if(res == FR_NO_FILE) {
            res = FR_OK;
        }
    }
    if(res == FR_OK && vsn) {
        BYTE* b;
        res = fat_cache_read(fs, fs->volbase, &b);
        if(res == FR_OK) {
            *vsn = ld32(b + (fs->fs_type == FS_EXFAT ? 100 : fs->fs_type == FS_FAT32 ? 67 : 39));
        }
    }
    return res;
}

extern "C" FRESULT f_setlabel(const TCHAR* label) {
    const TCHAR* path = label;
    FATFS* fs;
    FRESULT res = fat_mount_volume(&path, &fs, 1);
    if(res != FR_OK) {
        return res;
    }
    WCHAR w[11];
    UINT n = 0;
    BYTE lbl[11];
    memset(lbl, ' ', sizeof(lbl));
    const char* p = path;
    while(*p) {
        DWORD c = fat_utf8_next(&p);
        // Characters above U+FFFF would need two UTF-16 units, so they are refused and each
        // character takes one slot of w or lbl.
        if(c == 0xFFFFFFFF || c >= 0x10000 || n >= 11) {
            return FR_INVALID_NAME;
        }
        if(fs->fs_type == FS_EXFAT) {
            if(exfat_label_char_invalid(c)) {
                return FR_INVALID_NAME;
            }
            w[n++] = (WCHAR)c;
        } else {
            if(fat_label_char_invalid(c)) {
                return FR_INVALID_NAME;
            }
            lbl[n++] = (BYTE)((c >= 'a' && c <= 'z') ? c - 32 : c);
        }
    }
    while(n && (fs->fs_type == FS_EXFAT ? w[n - 1] : lbl[n - 1]) == ' ') {
        n--;
    }
    if(n && (fs->fs_type == FS_EXFAT ? w[0] : lbl[0]) == ' ') {
        return FR_INVALID_NAME;
    }
    DIR dj;
    open_root(&dj, fs);
    res = fat_dir_sdi(&dj, 0);
    if(res == FR_OK) {
        res = fat_dir_read(&dj, true);
    }
    bool have_entry = res == FR_OK;
    if(res == FR_NO_FILE) {
        // With no existing entry, an empty label needs no directory change; a new label needs a
        // fresh slot.
        have_entry = n != 0;
        if(n == 0) {
            res = FR_OK;
        } else {
            res = fat_dir_alloc(&dj, 1);
            if(res == FR_OK) {
                BYTE* e;
                res = fat_dir_entry(&dj, &e, true);
                if(res == FR_OK) {
                    memset(e, 0, DIR_ENTRY);
                }
            }
        }
    }
    if(res == FR_OK && have_entry) {
        BYTE* e;
        res = fat_dir_entry(&dj, &e, true);
        if(res == FR_OK) {
            if(fs->fs_type == FS_EXFAT) {
                memset(e, 0, DIR_ENTRY);
                e[0] = ET_VLABEL;
                e[XDIR_NumLabel] = (BYTE)n;
                for(UINT i = 0; i < n; i++) {
                    st16(e + XDIR_Label + i * 2, w[i]);
                }
            } else if(n == 0) {
                // Clearing a FAT label frees its entry, while exFAT above keeps the entry with a
                // length of zero.
                e[0] = DDEM;
            } else {
                DWORD tm = fat_now();
                memset(e, 0, DIR_ENTRY);
                memcpy(e, lbl, 11);
                if(e[0] == DDEM) {
                    e[0] = RDDEM;
                }
                e[DIR_Attr] = AM_VOL;
                st32(e + DIR_ModTime, tm);
            }
        }
    }
    if(res == FR_OK && fs->fs_type != FS_EXFAT) {
        res = set_boot_label(fs, n ? lbl : (const BYTE*)"NO NAME    ");
    }
    if(res == FR_OK) {
        res = fat_sync_fs(fs);
    }
    return res;
}
