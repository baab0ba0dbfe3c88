// Files: open, read, write, seek, truncate, sync, close.

#include "ff_internal.h"

namespace {

// One sector of zeros, the source from which fill_zeros feeds write_data.
const BYTE kZeros[SS] = {};

// Returns from the calling function and keeps the code in fp->err, so that later reads, writes,
// seeks and truncations of this open file fail with the same code. f_open resets it.
#define ABORT(fp, res)                                                                                       \
    do {                                                                                                     \
        (fp)->err = (BYTE)(res);                                                                             \
        return (res);                                                                                        \
    } while(0)

// Stores buf if it is newer than the card. FA_DIRTY is dropped only after the write succeeded, so
// after a failure the sector still counts as unsaved. This has to run before buf is given to
// another sector.
FRESULT flush_buffer(FIL* fp) {
    if(fp->flag & FA_DIRTY) {
        FRESULT res = fat_data_write(fp->obj.fs, fp->buf, fp->sect, 1);
        if(res != FR_OK) {
            return res;
        }
        fp->flag &= (BYTE)~FA_DIRTY;
    }
    return FR_OK;
}

// Makes buf hold sector sect of the file (whose first byte is at file offset pos).
FRESULT load_buffer(FIL* fp, LBA_t sect, FSIZE_t pos) {
    if(fp->sect == sect) {
        return FR_OK;
    }
    FRESULT res = flush_buffer(fp);
    if(res != FR_OK) {
        return res;
    }
    // A sector that starts at or beyond the file size holds no file data, so it begins as zeros
    // and its old card contents are not read. With a size of 600, the sector at 512 is read and
    // the one at 1024 is zeroed.
    if(pos >= fp->obj.objsize) {
        memset(fp->buf, 0, SS);
    } else {
        res = fat_data_read(fp->obj.fs, fp->buf, sect, 1);
        if(res != FR_OK) {
            // After a failed read buf no longer matches the sector it held before, so it is marked
            // as holding none.
            fp->sect = 0;
            return res;
        }
    }
    fp->sect = sect;
    return FR_OK;
}

// Moves the position within the allocated file (ofs <= objsize).
FRESULT seek_within(FIL* fp, FSIZE_t ofs) {
    FATFS* fs = fp->obj.fs;
    if(ofs > 0) {
        FSIZE_t csz = (FSIZE_t)fs->csize * SS;
        FSIZE_t target = (ofs - 1) / csz;
        FSIZE_t idx = 0;
        DWORD clst = fp->obj.sclust;
        // A chain can only be followed forwards, so the walk continues from the current cluster
        // when the target is there or later, and otherwise restarts at the first cluster.
        if(fp->fptr > 0 && fp->clust && (fp->fptr - 1) / csz <= target) {
            idx = (fp->fptr - 1) / csz;
            clst = fp->clust;
        }
        if(clst == 0) {
            return FR_INT_ERR;
        }
        while(idx < target) {
            FRESULT res = fat_next(&fp->obj, clst, &clst);
            if(res != FR_OK) {
                return res;
            }
            if(clst == CLUST_END) {
                return FR_INT_ERR;
            }
            idx++;
        }
        fp->clust = clst;
    } else {
        fp->clust = 0;
    }
    fp->fptr = ofs;
    return FR_OK;
}

// Does the writing for f_write and fill_zeros; the caller has already checked the file object and
// its write access. A full volume is not an error here: the result is FR_OK with *bw smaller than
// btw.
FRESULT write_data(FIL* fp, const BYTE* wbuff, UINT btw, UINT* bw) {
    FATFS* fs = fp->obj.fs;
    *bw = 0;
    // FAT entries store the size in 32 bits, so the write is cut at 0xFFFFFFFF. From position
    // 0xFFFFFFF0, a request for 32 bytes is reduced to 15.
    if(fs->fs_type != FS_EXFAT && fp->fptr + btw > 0xFFFFFFFFull) {
        btw = (UINT)(0xFFFFFFFFull - fp->fptr);
    }
    FRESULT res;
    while(btw) {
        if(fp->fptr % SS == 0) {
            // Sector index within the cluster; the mask works because csize is a power of two.
            // With 8 sectors per cluster, position 5120 is file sector 10, and 10 & 7 gives 2.
            DWORD csect = (DWORD)(fp->fptr / SS) & (fs->csize - 1);
            if(csect == 0) {
                DWORD clst;
                if(fp->fptr == 0) {
                    clst = fp->obj.sclust;
                    if(clst == 0) {
                        res = fat_create_chain(&fp->obj, 0, &clst);
                        if(res != FR_OK) {
                            ABORT(fp, res);
                        }
                    }
                } else {
                    // At a cluster boundary fp->clust is still the cluster before the position. An
                    // existing successor is reused, as when overwriting, and a new cluster is
                    // appended only at the end of the allocation.
                    res = fat_next(&fp->obj, fp->clust, &clst);
                    if(res == FR_OK && clst == CLUST_END) {
                        res = fat_create_chain(&fp->obj, fp->clust, &clst);
                    }
                    if(res != FR_OK) {
                        ABORT(fp, res);
                    }
                }
                if(clst == 0) {
                    break; // volume full
                }
                fp->clust = clst;
                if(fp->obj.sclust == 0) {
                    fp->obj.sclust = clst;
                }
                fp->flag |= FA_MODIFIED;
            }
            LBA_t sect = fat_clust2sect(fs, fp->clust) + csect;
            UINT cc = btw / SS;
            // Whole sectors go straight from the caller's memory to the card. The run stops at the
            // end of the cluster, since the next one may lie elsewhere: from sector 6 of 8, a
            // request for 8 sectors writes 2, and the loop goes on from there.
            if(cc) {
                if(csect + cc > fs->csize) {
                    cc = fs->csize - csect;
                }
                res = fat_data_write(fs, wbuff, sect, cc);
                if(res != FR_OK) {
                    ABORT(fp, res);
                }
                // If the run covers the buffered sector, buf takes over the new bytes and stops
                // being dirty. Otherwise a later flush would put the old contents back over the
                // data just written.
                if(fp->sect >= sect && fp->sect - sect < cc) {
                    memcpy(fp->buf, wbuff + (fp->sect - sect) * SS, SS);
                    fp->flag &= (BYTE)~FA_DIRTY;
                }
                UINT n = cc * SS;
                wbuff += n;
                btw -= n;
                *bw += n;
                fp->fptr += n;
                if(fp->fptr > fp->obj.objsize) {
                    fp->obj.objsize = fp->fptr;
                }
                fp->flag |= FA_MODIFIED;
                continue;
            }
        }
        DWORD csect = (DWORD)(fp->fptr / SS) & (fs->csize - 1);
        LBA_t sect = fat_clust2sect(fs, fp->clust) + csect;
        // A partial sector is merged into buf, so the bytes around it survive. At position 1000
        // the sector starts at 512, the offset is 488 and at most 24 bytes fit before the next
        // sector.
        res = load_buffer(fp, sect, fp->fptr - fp->fptr % SS);
        if(res != FR_OK) {
            ABORT(fp, res);
        }
        UINT ofs = (UINT)(fp->fptr % SS);
        UINT n = SS - ofs;
        if(n > btw) {
            n = btw;
        }
        memcpy(fp->buf + ofs, wbuff, n);
        // FA_DIRTY means that buf is newer than the card; FA_MODIFIED means that the directory
        // entry has yet to be brought up to date.
        fp->flag |= FA_DIRTY | FA_MODIFIED;
        wbuff += n;
        btw -= n;
        *bw += n;
        fp->fptr += n;
        if(fp->fptr > fp->obj.objsize) {
            fp->obj.objsize = fp->fptr;
        }
    }
    if(fp->fptr > fp->valid) {
        fp->valid = fp->fptr;
    }
    return FR_OK;
}

// Writes zeros from the position up to ofs.
FRESULT fill_zeros(FIL* fp, FSIZE_t ofs) {
    while(fp->fptr < ofs) {
        FSIZE_t left = ofs - fp->fptr;
        UINT n = left < SS ? (UINT)left : SS;
        UINT bw;
        FRESULT res = write_data(fp, kZeros, n, &bw);
        if(res != FR_OK) {
            return res;
        }
        if(bw < n) {
            break; // volume full: the position stays at the end of what was written
        }
    }
    return FR_OK;
}

// Stores the buffered data, then updates the directory entry, then has the volume written out.
// FA_MODIFIED is cleared only when all of it succeeded, so a failed sync can be repeated; without
// that flag there is nothing to do.
FRESULT sync_file(FIL* fp) {
    FATFS* fs = fp->obj.fs;
    if(!(fp->flag & FA_MODIFIED)) {
        return FR_OK;
    }
    FRESULT res = flush_buffer(fp);
    if(res != FR_OK) {
        return res;
    }
    if(fs->fs_type == FS_EXFAT) {
        res = xdir_update_alloc(&fp->obj, fp->valid < fp->obj.objsize ? fp->valid : fp->obj.objsize, true);
    } else {
        BYTE* b;
        res = fat_cache_write(fs, fp->dir_sect, &b);
        if(res == FR_OK) {
            BYTE* e = b + fp->dir_ofs;
            DWORD tm = fat_now();
            e[DIR_Attr] |= AM_ARC;
            fat_st_clust(fs, e, fp->obj.sclust);
            st32(e + DIR_FileSize, (DWORD)fp->obj.objsize);
            // One 32-bit store fills both the time field and the date field right after it: the
            // low half of tm is the time, the high half the date. The access field takes a date
            // only.
            st32(e + DIR_ModTime, tm);
            st16(e + DIR_LstAccDate, (WORD)(tm >> 16));
        }
    }
    if(res == FR_OK) {
        res = fat_sync_fs(fs);
    }
    if(res == FR_OK) {
        fp->flag &= (BYTE)~FA_MODIFIED;
    }
    return res;
}

} // namespace

extern "C" FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if(!fp) {
        return FR_INVALID_OBJECT;
    }
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    // FA_OPEN_APPEND is FA_OPEN_ALWAYS plus FA_SEEKEND (0x10 | 0x20), so appending also takes the
    // creating path here and moves to the end of the file at the close of this function.
    BYTE create = mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW);
    FATFS* fs;
    FRESULT res = fat_mount_volume(&path, &fs, (BYTE)((mode & FA_WRITE) || create));
    if(res != FR_OK) {
        return res;
    }
    DIR dj;
    memset(&dj, 0, sizeof(dj));
    dj.obj.fs = fs;
    res = fat_follow_path(&dj, path);
    // The root directory has no name of its own, so it cannot be opened or created as a file.
    if(res == FR_OK && (dj.fn[NSFLAG] & NS_NONAME)) {
        res = FR_INVALID_NAME;
    }
    bool created = false;
    if(create) {
        // Only a missing last name leads to a new file. An existing one is refused for
        // FA_CREATE_NEW, and a directory or read-only file cannot be replaced or opened this way.
        if(res == FR_NO_FILE) {
            res = fat_dir_register(&dj);
            created = true;
        } else if(res == FR_OK) {
            if(mode & FA_CREATE_NEW) {
                res = FR_EXIST;
            } else if(dj.obj.attr & (AM_RDO | AM_DIR)) {
                res = FR_DENIED;
            }
        }
    } else if(res == FR_OK) {
        if(dj.obj.attr & AM_DIR) {
            res = FR_NO_FILE;
        } else if((mode & FA_WRITE) && (dj.obj.attr & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if(res != FR_OK) {
        return res;
    }
    memset(&fp->obj, 0, sizeof(fp->obj));
    fp->obj.fs = fs;
    fp->obj.attr = dj.obj.attr;
    bool truncate = (mode & FA_CREATE_ALWAYS) && !created;
    FatObjectId old;
    memset(&old, 0, sizeof(old));
    old.fs = fs;
    if(fs->fs_type == FS_EXFAT) {
        // The path walk or the registration left the file's entry set in the volume's shared
        // dirbuf, so its values are copied before other work reuses it. dj.obj describes the
        // containing directory; it is kept in the c_ fields so that sync_file can find the set
        // again.
        const BYTE* d = fs->dirbuf;
        fp->obj.sclust = ld32(d + XDIR_FstClus);
        fp->obj.objsize = ld64(d + XDIR_FileSize);
        fp->obj.stat = d[XDIR_GenFlags] & OBJ_CONTIG;
        fp->valid = ld64(d + XDIR_ValidFileSize);
        fp->obj.c_sclust = dj.obj.sclust;
        fp->obj.c_size = dj.obj.objsize;
        fp->obj.c_stat = dj.obj.stat;
        fp->obj.c_ofs = dj.blk_ofs;
    } else {
        BYTE* e;
        res = fat_dir_entry(&dj, &e, false);
        if(res != FR_OK) {
            return res;
        }
        fp->obj.sclust = fat_ld_clust(fs, e);
        fp->obj.objsize = ld32(e + DIR_FileSize);
        // FAT has no separate written length, so the whole size counts as written. The entry's
        // sector and offset are kept so that sync_file can update it without another path walk.
        fp->valid = fp->obj.objsize;
        fp->dir_sect = dj.sect;
        fp->dir_ofs = dj.dptr % SS;
    }
    if(fp->valid > fp->obj.objsize) {
        fp->valid = fp->obj.objsize;
    }
    fp->flag = mode & (FA_READ | FA_WRITE);
    fp->err = 0;
    fp->fptr = 0;
    fp->clust = 0;
    fp->sect = 0;
    fp->obj.id = fs->id;
    // The emptied entry is synced before the old clusters are freed. If power fails in between,
    // the clusters are merely lost space; in the reverse order the entry could still point at
    // clusters already given to another file.
    if(truncate) {
        old = fp->obj;
        fp->obj.sclust = 0;
        fp->obj.objsize = 0;
        fp->obj.stat = 0;
        fp->valid = 0;
        fp->flag |= FA_MODIFIED;
        res = sync_file(fp);
        if(res == FR_OK && old.sclust) {
            res = fat_remove_chain(&old, old.sclust, 0);
            if(res == FR_OK) {
                res = fat_sync_fs(fs);
            }
        }
    } else if(created) {
        fp->flag |= FA_MODIFIED; // its close writes the entries even when nothing was written
    }
    // A new file's entries stay in the cache until its first sync or close: they reach the card then, in
    // one write with its size and allocation, instead of once empty and once more filled. A cut before
    // that loses the file; the clusters it had taken stay marked, as lost space.
    if(res == FR_OK && (mode & FA_WRITE) && fp->valid < fp->obj.objsize) {
        // exFAT: space allocated but never written reads as zeros; make that real before writing
        res = seek_within(fp, fp->valid);
        if(res == FR_OK) {
            FSIZE_t end = fp->obj.objsize;
            res = fill_zeros(fp, end);
        }
        if(res == FR_OK) {
            fp->valid = fp->obj.objsize;
            res = seek_within(fp, 0);
        }
    }
    if(res == FR_OK && (mode & FA_SEEKEND)) {
        res = seek_within(fp, fp->obj.objsize);
    }
    // A failure in these last steps detaches the object from its volume, just as f_close does.
    if(res != FR_OK) {
        fp->obj.fs = nullptr;
    }
    return res;
}

// Reading stops at the end of the file, and a short read is still FR_OK: with size 1000 and
// position 900, a request for 200 bytes sets *br to 100.
extern "C" FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    UINT dummy;
    if(!br) {
        br = &dummy;
    }
    *br = 0;
    FRESULT res = fat_validate(fp ? &fp->obj : nullptr);
    if(res != FR_OK) {
        return res;
    }
    if(fp->err) {
        return (FRESULT)fp->err;
    }
    if(!(fp->flag & FA_READ)) {
        return FR_DENIED;
    }
    FATFS* fs = fp->obj.fs;
    BYTE* rbuff = (BYTE*)buff;
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if(btr > remain) {
        btr = (UINT)remain;
    }
    while(btr) {
        if(fp->fptr >= fp->valid) {
            // beyond the written part (exFAT): zeros
            memset(rbuff, 0, btr);
            *br += btr;
            res = seek_within(fp, fp->fptr + btr);
            if(res != FR_OK) {
                ABORT(fp, res);
            }
            break;
        }
        // Real data ends at valid, and the next pass supplies zeros for the rest. On exFAT with
        // size 1000 and valid 600, reading 488 bytes from 512 copies 88 bytes from the sector and
        // then clears 400.
        UINT chunk = btr;
        if(fp->valid - fp->fptr < chunk) {
            chunk = (UINT)(fp->valid - fp->fptr);
        }
        if(fp->fptr % SS == 0) {
            DWORD csect = (DWORD)(fp->fptr / SS) & (fs->csize - 1);
            if(csect == 0) {
                DWORD clst;
                if(fp->fptr == 0) {
                    clst = fp->obj.sclust;
                } else {
                    res = fat_next(&fp->obj, fp->clust, &clst);
                    if(res != FR_OK) {
                        ABORT(fp, res);
                    }
                }
                // Data clusters are numbered from 2, so a smaller value means that the allocation
                // ended before the file size did.
                if(clst < 2) {
                    ABORT(fp, FR_INT_ERR);
                }
                fp->clust = clst;
            }
            LBA_t sect = fat_clust2sect(fs, fp->clust) + csect;
            UINT cc = chunk / SS;
            if(cc) {
                if(csect + cc > fs->csize) {
                    cc = fs->csize - csect;
                }
                res = fat_data_read(fs, rbuff, sect, cc);
                if(res != FR_OK) {
                    ABORT(fp, res);
                }
                // The card's copy of a dirty buffered sector is out of date, so the newer bytes
                // are laid over what was just read. buf stays dirty and is written later.
                if((fp->flag & FA_DIRTY) && fp->sect >= sect && fp->sect - sect < cc) {
                    memcpy(rbuff + (fp->sect - sect) * SS, fp->buf, SS);
                }
                UINT n = cc * SS;
                rbuff += n;
                btr -= n;
                *br += n;
                fp->fptr += n;
                continue;
            }
        }
        DWORD csect = (DWORD)(fp->fptr / SS) & (fs->csize - 1);
        LBA_t sect = fat_clust2sect(fs, fp->clust) + csect;
        res = load_buffer(fp, sect, fp->fptr - fp->fptr % SS);
        if(res != FR_OK) {
            ABORT(fp, res);
        }
        UINT ofs = (UINT)(fp->fptr % SS);
        UINT n = SS - ofs;
        if(n > chunk) {
            n = chunk;
        }
        memcpy(rbuff, fp->buf + ofs, n);
        rbuff += n;
        btr -= n;
        *br += n;
        fp->fptr += n;
    }
    return FR_OK;
}

extern "C" FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    UINT dummy;
    if(!bw) {
        bw = &dummy;
    }
    *bw = 0;
    FRESULT res = fat_validate(fp ? &fp->obj : nullptr);
    if(res != FR_OK) {
        return res;
    }
    if(fp->err) {
        return (FRESULT)fp->err;
    }
    if(!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    return write_data(fp, (const BYTE*)buff, btw, bw);
}

// Seeking beyond the end extends a writable file with zeros, while a read-only handle stops at the
// end. If the volume fills up, the result is still FR_OK with the position short of ofs, so
// callers that extend a file should compare f_tell.
extern "C" FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FRESULT res = fat_validate(fp ? &fp->obj : nullptr);
    if(res != FR_OK) {
        return res;
    }
    if(fp->err) {
        return (FRESULT)fp->err;
    }
    if(fp->obj.fs->fs_type != FS_EXFAT && ofs > 0xFFFFFFFFull) {
        ofs = 0xFFFFFFFFull;
    }
    if(ofs > fp->obj.objsize) {
        if(!(fp->flag & FA_WRITE)) {
            ofs = fp->obj.objsize;
        } else {
            res = seek_within(fp, fp->obj.objsize);
            if(res == FR_OK) {
                res = fill_zeros(fp, ofs);
            }
            if(res != FR_OK) {
                ABORT(fp, res);
            }
            return FR_OK;
        }
    }
    res = seek_within(fp, ofs);
    if(res != FR_OK) {
        ABORT(fp, res);
    }
    return FR_OK;
}

// Cuts the file at the current position and frees the clusters behind it. At or beyond the end it
// does nothing.
extern "C" FRESULT f_truncate(FIL* fp) {
    FRESULT res = fat_validate(fp ? &fp->obj : nullptr);
    if(res != FR_OK) {
        return res;
    }
    if(fp->err) {
        return (FRESULT)fp->err;
    }
    if(!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    if(fp->fptr >= fp->obj.objsize) {
        return FR_OK;
    }
    // buf may hold unsaved bytes from before the cut, so they are written before the buffer is
    // dropped.
    res = flush_buffer(fp);
    if(res != FR_OK) {
        ABORT(fp, res);
    }
    fp->sect = 0; // the buffered sector may be freed below
    if(fp->fptr == 0) {
        if(fp->obj.sclust) {
            res = fat_remove_chain(&fp->obj, fp->obj.sclust, 0);
        }
        fp->obj.sclust = 0;
        fp->obj.stat = 0;
        fp->clust = 0;
    } else {
        // fp->clust holds the last byte that is kept, even on a cluster boundary. With 4096-byte
        // clusters, size 10000 and position 4096, the first cluster stays and the other two are
        // freed.
        DWORD ncl;
        res = fat_next(&fp->obj, fp->clust, &ncl);
        if(res == FR_OK && ncl != CLUST_END) {
            res = fat_remove_chain(&fp->obj, ncl, fp->clust);
        }
    }
    if(res != FR_OK) {
        ABORT(fp, res);
    }
    fp->obj.objsize = fp->fptr;
    if(fp->valid > fp->fptr) {
        fp->valid = fp->fptr;
    }
    // The new size and allocation reach the directory entry at the next sync or close.
    fp->flag |= FA_MODIFIED;
    return FR_OK;
}

extern "C" FRESULT f_sync(FIL* fp) {
    FRESULT res = fat_validate(fp ? &fp->obj : nullptr);
    if(res != FR_OK) {
        return res;
    }
    return sync_file(fp);
}

// Detaches the object only after a successful sync, so after a failure the caller still holds an
// open file and can try again.
extern "C" FRESULT f_close(FIL* fp) {
    FRESULT res = fat_validate(fp ? &fp->obj : nullptr);
    if(res != FR_OK) {
        return res;
    }
    res = sync_file(fp);
    if(res == FR_OK) {
        fp->obj.fs = nullptr;
    }
    return res;
}
