// Directory cursor and the directory calls (f_opendir ... f_mkdir); path walking is in path.cpp.

#include "ff_internal.h"

// Only FAT32 uses the high half of the cluster number; on FAT12/16 that field is ignored. High
// 0x0001 and low 0x0002 give cluster 0x10002 on FAT32 and 2 elsewhere.
DWORD fat_ld_clust(FATFS* fs, const BYTE* entry) {
    DWORD cl = ld16(entry + DIR_FstClusLO);
    if(fs->fs_type == FS_FAT32) {
        cl |= (DWORD)ld16(entry + DIR_FstClusHI) << 16;
    }
    return cl;
}

void fat_st_clust(FATFS* fs, BYTE* entry, DWORD clst) {
    st16(entry + DIR_FstClusLO, (WORD)clst);
    if(fs->fs_type == FS_FAT32) {
        st16(entry + DIR_FstClusHI, (WORD)(clst >> 16));
    }
}

// The returned pointer leads into a cache slot, so it holds only until a later cache call reuses
// that slot. With write set, the sector is marked dirty here, before the caller changes the bytes.
FRESULT fat_dir_entry(DIR* dp, BYTE** entry, bool write) {
    if(!dp->sect) {
        return FR_INT_ERR;
    }
    BYTE* b;
    FRESULT res =
        write ? fat_cache_write(dp->obj.fs, dp->sect, &b) : fat_cache_read(dp->obj.fs, dp->sect, &b);
    if(res == FR_OK) {
        *entry = b + dp->dptr % SS;
    }
    return res;
}

// Puts the cursor on byte offset ofs by walking the cluster chain from the folder's start. With
// 512-byte sectors and 8 per cluster, ofs 5120 follows one link, leaves 1024 and lands on sector 2
// of the second cluster.
FRESULT fat_dir_sdi(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    DWORD max = fs->fs_type == FS_EXFAT ? MAX_DIR_EXFAT : MAX_DIR_FAT;
    if(ofs >= max || ofs % DIR_ENTRY) {
        return FR_INT_ERR;
    }
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    // Start cluster 0 stands for the root. On FAT32 and exFAT the root is an ordinary chain
    // beginning at dirbase.
    if(clst == 0 && fs->fs_type >= FS_FAT32) {
        clst = fs->dirbase;
    }
    // The FAT12/16 root is a fixed run of sectors: here dirbase is a sector number, and dp->clust
    // stays 0, which fat_dir_next uses to recognise this case.
    if(clst == 0) {
        if(ofs / DIR_ENTRY >= fs->n_rootdir) {
            return FR_INT_ERR;
        }
        dp->sect = fs->dirbase;
    } else {
        DWORD csz = fs->csize * SS;
        while(ofs >= csz) {
            FRESULT res = fat_next(&dp->obj, clst, &clst);
            if(res != FR_OK) {
                return res;
            }
            if(clst == CLUST_END) {
                return FR_INT_ERR;
            }
            ofs -= csz;
        }
        dp->sect = fat_clust2sect(fs, clst);
    }
    dp->clust = clst;
    dp->sect += ofs / SS;
    return FR_OK;
}

// Moves to the next entry. At the end of the folder it returns FR_NO_FILE and sets sect to 0, so
// further calls report the end again. With stretch set, a full chain gets another cluster instead;
// the fixed root cannot grow.
FRESULT fat_dir_next(DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    if(!dp->sect) {
        return FR_NO_FILE;
    }
    DWORD ofs = dp->dptr + DIR_ENTRY;
    DWORD max = fs->fs_type == FS_EXFAT ? MAX_DIR_EXFAT : MAX_DIR_FAT;
    if(ofs >= max) {
        dp->sect = 0;
        return FR_NO_FILE;
    }
    // The sector changes only when the new offset starts one; otherwise just dptr moves.
    if(ofs % SS == 0) {
        if(dp->clust == 0) {
            if(ofs / DIR_ENTRY >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
            dp->sect++;
        } else if((ofs / SS) % fs->csize == 0) {
            // The last sector of the cluster is used up: with 8 sectors of 512 bytes, offset 4096
            // gives 8 % 8 = 0.
            DWORD nx;
            FRESULT res = fat_next(&dp->obj, dp->clust, &nx);
            if(res != FR_OK) {
                return res;
            }
            if(nx == CLUST_END) {
                if(!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                fat_forget_walk(fs); // the folder's size and allocation change
                res = fat_create_chain(&dp->obj, dp->clust, &nx);
                if(res != FR_OK) {
                    return res;
                }
                if(!nx) {
                    return FR_DENIED;
                }
                // Old contents of the cluster would be read as entries, so it is zeroed before the
                // cursor moves into it.
                res = fat_zero_cluster(fs, nx);
                if(res != FR_OK) {
                    return res;
                }
                // An exFAT folder has its size recorded in the entry set that describes it, so
                // growth by a cluster must be passed on there.
                if(fs->fs_type == FS_EXFAT) {
                    dp->obj.objsize += (FSIZE_t)fs->csize * SS;
                    if(dp->obj.c_sclust) {
                        res = xdir_update_alloc(&dp->obj, dp->obj.objsize, false);
                        if(res != FR_OK) {
                            return res;
                        }
                    }
                }
            }
            dp->clust = nx;
            dp->sect = fat_clust2sect(fs, nx);
        } else {
            dp->sect++;
        }
    }
    dp->dptr = ofs;
    return FR_OK;
}

// Finds n consecutive free entries, searching from the start and growing the folder when needed.
// On FAT volumes the cursor is left on the last entry of the run, not the first. Reaching the size
// limit is reported as FR_DENIED.
FRESULT fat_dir_alloc(DIR* dp, UINT n) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = fat_dir_sdi(dp, 0);
    UINT cnt = 0;
    while(res == FR_OK) {
        BYTE* e;
        res = fat_dir_entry(dp, &e, false);
        if(res != FR_OK) {
            break;
        }
        bool exfat = fs->fs_type == FS_EXFAT;
        // exFAT marks an entry in use with the top bit of its type byte; FAT marks a free one with
        // DDEM or 0 in the first name byte.
        bool free = exfat ? !(e[0] & 0x80) : (e[0] == DDEM || e[0] == 0);
        if(free) {
            // An exFAT entry set is kept inside one sector (see xdir_pad_before): a run of free
            // entries starts again at each sector boundary.
            if(exfat && n <= SS / DIR_ENTRY && dp->dptr % SS == 0) {
                cnt = 0;
            }
            if(++cnt == n) {
                if(exfat && n <= SS / DIR_ENTRY) {
                    // The cursor is on the last entry of the run, so its start is computed back:
                    // for n = 3 ending at offset 160, 160 - 2 * 32 = 96.
                    return xdir_pad_before(dp, dp->dptr - (n - 1) * DIR_ENTRY);
                }
                return FR_OK;
            }
        } else {
            cnt = 0;
        }
        res = fat_dir_next(dp, true);
    }
    return res == FR_NO_FILE ? FR_DENIED : res;
}

// Turns a cursor standing on a folder's entry into one for the folder itself. On exFAT, fs->dirbuf
// must still hold that folder's entry set. The caller follows up with fat_dir_sdi, because the
// position is not reset here.
FRESULT fat_enter_dir(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    if(fs->fs_type == FS_EXFAT) {
        // The containing folder's location is saved before the same fields are overwritten; a
        // later size update needs it to find this folder's entry set.
        dp->obj.c_sclust = dp->obj.sclust;
        dp->obj.c_size = dp->obj.objsize;
        dp->obj.c_stat = dp->obj.stat;
        dp->obj.c_ofs = dp->blk_ofs;
        dp->obj.sclust = ld32(fs->dirbuf + XDIR_FstClus);
        dp->obj.objsize = ld64(fs->dirbuf + XDIR_FileSize);
        dp->obj.stat = fs->dirbuf[XDIR_GenFlags] & OBJ_CONTIG;
    } else {
        BYTE* e;
        FRESULT res = fat_dir_entry(dp, &e, false);
        if(res != FR_OK) {
            return res;
        }
        dp->obj.sclust = fat_ld_clust(fs, e);
        // A ".." entry that leads to the FAT32 root stores cluster 0, as f_mkdir writes it. On
        // FAT12/16 the 0 is kept, and fat_dir_sdi takes it as the fixed root.
        if(dp->obj.sclust == 0 && fs->fs_type == FS_FAT32) {
            dp->obj.sclust = fs->dirbase;
        }
    }
    dp->obj.attr = AM_DIR;
    return FR_OK;
}

FRESULT fat_dir_read(DIR* dp, bool label) {
    return dp->obj.fs->fs_type == FS_EXFAT ? xdir_read(dp, label) : fatdir_read(dp, label);
}

FRESULT fat_dir_find(DIR* dp) {
    return dp->obj.fs->fs_type == FS_EXFAT ? xdir_find(dp) : fatdir_find(dp);
}

FRESULT fat_dir_register(DIR* dp) {
    return dp->obj.fs->fs_type == FS_EXFAT ? xdir_register(dp) : fatdir_register(dp);
}

FRESULT fat_dir_remove(DIR* dp) {
    return dp->obj.fs->fs_type == FS_EXFAT ? xdir_remove(dp) : fatdir_remove(dp);
}

void fat_get_fileinfo(DIR* dp, FILINFO* fno) {
    if(dp->obj.fs->fs_type == FS_EXFAT) {
        xdir_get_fileinfo(dp, fno);
    } else {
        fatdir_get_fileinfo(dp, fno);
    }
}

extern "C" FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if(!dp) {
        return FR_INVALID_OBJECT;
    }
    FATFS* fs;
    FRESULT res = fat_mount_volume(&path, &fs, 0);
    if(res == FR_OK) {
        dp->obj.fs = fs;
        res = fat_follow_path(dp, path);
        if(res == FR_OK) {
            // NS_NONAME means the path named no entry, as for the root, so the cursor is already
            // in the right folder.
            if(!(dp->fn[NSFLAG] & NS_NONAME)) {
                res = (dp->obj.attr & AM_DIR) ? fat_enter_dir(dp) : FR_NO_PATH;
            }
            if(res == FR_OK) {
                dp->obj.id = fs->id;
                res = fat_dir_sdi(dp, 0);
            }
        }
        if(res == FR_NO_FILE) {
            res = FR_NO_PATH;
        }
    }
    // Clearing fs after a failure keeps the object from looking like an open folder.
    if(res != FR_OK) {
        dp->obj.fs = nullptr;
    }
    return res;
}

extern "C" FRESULT f_closedir(DIR* dp) {
    FRESULT res = fat_validate(dp ? &dp->obj : nullptr);
    if(res == FR_OK) {
        dp->obj.fs = nullptr;
    }
    return res;
}

// A null fno rewinds the folder. The end of the folder is not an error: it gives FR_OK with an
// empty name.
extern "C" FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FRESULT res = fat_validate(dp ? &dp->obj : nullptr);
    if(res != FR_OK) {
        return res;
    }
    if(!fno) {
        return fat_dir_sdi(dp, 0);
    }
    res = fat_dir_read(dp, false);
    if(res == FR_NO_FILE) {
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        return FR_OK;
    }
    if(res != FR_OK) {
        return res;
    }
    fat_get_fileinfo(dp, fno);
    // The cursor steps past the entry just returned. If that was the last one, the caller still
    // gets FR_OK with its data, and the end shows on the next call.
    res = fat_dir_next(dp, false);
    return res == FR_NO_FILE ? FR_OK : res;
}

extern "C" FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = fat_mount_volume(&path, &fs, 0);
    if(res != FR_OK) {
        return res;
    }
    DIR dj;
    memset(&dj, 0, sizeof(dj));
    dj.obj.fs = fs;
    res = fat_follow_path(&dj, path);
    if(res == FR_OK) {
        if(dj.fn[NSFLAG] & NS_NONAME) {
            res = FR_INVALID_NAME;
        } else if(fno) {
            fat_get_fileinfo(&dj, fno);
        }
    }
    return res;
}

// Collects the chain's start, refuses a folder that still has entries, removes the entry and only
// then frees the clusters, so no entry is left pointing at freed space.
extern "C" FRESULT f_unlink(const TCHAR* path) {
    FATFS* fs;
    FRESULT res = fat_mount_volume(&path, &fs, 1);
    if(res != FR_OK) {
        return res;
    }
    DIR dj;
    memset(&dj, 0, sizeof(dj));
    dj.obj.fs = fs;
    res = fat_follow_path(&dj, path);
    if(res != FR_OK) {
        return res;
    }
    if(dj.fn[NSFLAG] & NS_NONAME) {
        return FR_INVALID_NAME;
    }
    if(dj.obj.attr & AM_RDO) {
        return FR_DENIED;
    }
    // the object to free
    FatObjectId obj;
    memset(&obj, 0, sizeof(obj));
    obj.fs = fs;
    // Read now, because the entry is gone after fat_dir_remove. exFAT also needs the size and the
    // contiguous flag, since a contiguous file has no chain in the FAT to follow.
    if(fs->fs_type == FS_EXFAT) {
        obj.sclust = ld32(fs->dirbuf + XDIR_FstClus);
        obj.objsize = ld64(fs->dirbuf + XDIR_FileSize);
        obj.stat = fs->dirbuf[XDIR_GenFlags] & OBJ_CONTIG;
    } else {
        BYTE* e;
        res = fat_dir_entry(&dj, &e, false);
        if(res != FR_OK) {
            return res;
        }
        obj.sclust = fat_ld_clust(fs, e);
    }
    if(dj.obj.attr & AM_DIR) {
        // A copy goes into the folder to look for entries, so dj stays on the entry to be removed.
        DIR sdj = dj;
        res = fat_enter_dir(&sdj);
        if(res == FR_OK) {
            res = fat_dir_sdi(&sdj, 0);
        }
        if(res == FR_OK) {
            res = fat_dir_read(&sdj, false);
            if(res == FR_OK) {
                return FR_DENIED; // not empty
            }
            if(res != FR_NO_FILE) {
                return res;
            }
            res = FR_OK;
        }
        if(res != FR_OK) {
            return res;
        }
    }
    if(dj.obj.attr & AM_DIR) {
        fat_forget_walk(fs); // a remembered walk may end in it
    }
    res = fat_dir_remove(&dj);
    // An empty file may have start cluster 0 and then owns no chain.
    if(res == FR_OK && obj.sclust) {
        res = fat_remove_chain(&obj, obj.sclust, 0);
    }
    if(res == FR_OK) {
        res = fat_sync_fs(fs);
    }
    return res;
}

// Allocates and fills the folder's first cluster, then registers the name and points the new entry
// at the cluster. The exit after a failed step gives the cluster back.
extern "C" FRESULT f_mkdir(const TCHAR* path) {
    FATFS* fs;
    FRESULT res = fat_mount_volume(&path, &fs, 1);
    if(res != FR_OK) {
        return res;
    }
    DIR dj;
    memset(&dj, 0, sizeof(dj));
    dj.obj.fs = fs;
    res = fat_follow_path(&dj, path);
    if(res == FR_OK) {
        return FR_EXIST; // the root too: it always exists
    }
    // FR_NO_FILE is the wanted result here: the parent was found and dj refers to it, while the
    // last name is still unused.
    if(res != FR_NO_FILE) {
        return res;
    }
    FatObjectId sobj;
    memset(&sobj, 0, sizeof(sobj));
    sobj.fs = fs;
    DWORD dcl;
    res = fat_create_chain(&sobj, 0, &dcl);
    if(res != FR_OK) {
        return res;
    }
    if(!dcl) {
        return FR_DENIED;
    }
    sobj.sclust = dcl;
    sobj.objsize = (FSIZE_t)fs->csize * SS;
    DWORD tm = fat_now();
    res = fat_zero_cluster(fs, dcl);
    // exFAT folders have no "." and ".." entries, so their zeroed cluster is already complete.
    if(res == FR_OK && fs->fs_type != FS_EXFAT) {
        BYTE* b;
        res = fat_cache_fresh(fs, fat_clust2sect(fs, dcl), &b);
        if(res == FR_OK) {
            DWORD parent = dj.obj.sclust;
            // By FAT convention ".." holds 0 when the parent is the root, even on FAT32, where the
            // root has a real cluster number.
            if(fs->fs_type == FS_FAT32 && parent == fs->dirbase) {
                parent = 0;
            }
            for(UINT i = 0; i < 2; i++) {
                BYTE* e = b + i * DIR_ENTRY;
                memset(e, ' ', 11);
                e[0] = '.';
                if(i) {
                    e[1] = '.';
                }
                e[DIR_Attr] = AM_DIR;
                st32(e + DIR_CrtTime, tm);
                st32(e + DIR_ModTime, tm);
                // The upper 16 bits of the packed timestamp are the date.
                st16(e + DIR_LstAccDate, (WORD)(tm >> 16));
                fat_st_clust(fs, e, i ? parent : dcl);
            }
            // The dot entries go to the card before the entry that makes the folder reachable: they are
            // in the new cluster, which nothing on the card points at yet.
            res = fat_cache_store(fs, fat_clust2sect(fs, dcl));
        }
    }
    if(res == FR_OK) {
        res = fat_dir_register(&dj);
    }
    if(res == FR_OK) {
        if(fs->fs_type == FS_EXFAT) {
            BYTE* d = fs->dirbuf;
            st16(d + XDIR_Attr, AM_DIR);
            d[XDIR_GenFlags] = 0x03;
            st32(d + XDIR_FstClus, dcl);
            // The whole cluster was zeroed, so the valid size equals the allocated size.
            st64(d + XDIR_ValidFileSize, sobj.objsize);
            st64(d + XDIR_FileSize, sobj.objsize);
            res = xdir_store(&dj);
        } else {
            BYTE* e;
            res = fat_dir_entry(&dj, &e, true);
            if(res == FR_OK) {
                e[DIR_Attr] = AM_DIR;
                fat_st_clust(fs, e, dcl);
            }
        }
    }
    if(res != FR_OK) {
        // The result of this cleanup is ignored so that the caller sees the first error.
        fat_remove_chain(&sobj, dcl, 0);
        return res;
    }
    return fat_sync_fs(fs);
}
