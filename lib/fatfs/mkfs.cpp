// Volume creation: f_mkfs (FAT12/16/32 here, exFAT in mkfs_exfat.cpp) and MBR partitioning (f_fdisk).

#include "mkfs_internal.h"

namespace {

// Creates FAT volumes and partition tables by writing sectors straight to the drive, without a
// mounted file system. f_mkfs validates the options, finds the volume's sector range, and tries
// file system types in order of preference. Each FAT attempt is planned first as pure arithmetic
// in a FatLayout, and only an accepted plan is written out. The partition table is written after
// the volume itself has succeeded. One work buffer in MkfsTarget is shared by the steps, so its
// contents do not survive a call to mkfs_zero or a volume writer.
struct FatLayout {
    BYTE type;
    // Cluster size in sectors; it ends up in a single byte of the boot sector, so the planners
    // stop at 128.
    DWORD au;
    // Reserved sectors before the first FAT, including the padding that aligns the data area.
    DWORD rsv;
    DWORD fsize;
    DWORD rootsec;
    DWORD n_clst;
};

// Rounds up to whole sectors. 4086 FAT12 entries take 6129 bytes at 1.5 bytes each, which gives 12
// sectors.
DWORD fat_sectors(BYTE type, QWORD entries) {
    QWORD bytes = type == FS_FAT12 ? (entries * 3 + 1) / 2 : type == FS_FAT16 ? entries * 2 : entries * 4;
    return (DWORD)((bytes + SS - 1) / SS);
}

// Fills l for one type and cluster size, and returns false if the volume cannot hold the system
// area and more than one cluster. It does not check that the cluster count suits the type; the
// planners do that.
bool layout(BYTE type, const MkfsTarget& t, DWORD au, BYTE n_fat, UINT n_root, FatLayout* l) {
    l->type = type;
    l->au = au;
    l->rsv = type == FS_FAT32 ? 32 : 1;
    l->rootsec = type == FS_FAT32 ? 0 : n_root * DIR_ENTRY / SS;
    QWORD base = (QWORD)l->rsv + l->rootsec;
    if(t.sz_vol <= base + n_fat) {
        return false;
    }
    QWORD est = (t.sz_vol - base) / au; // more clusters than can fit: the FAT is large enough
    l->fsize = fat_sectors(type, est + 2);
    QWORD data = base + (QWORD)n_fat * l->fsize;
    DWORD al = t.align ? t.align : 1;
    // Pad so that the first data sector is aligned on the drive, not just within the volume. With
    // b_vol 63, data 540 and al 8, sector 603 is 3 past a boundary, so pad is 5 and data starts at
    // 608. The padding joins the reserved area, which moves the FATs up as well.
    DWORD pad = (DWORD)((al - (t.b_vol + data) % al) % al);
    l->rsv += pad;
    data += pad;
    if(t.sz_vol <= data + au) {
        return false;
    }
    l->n_clst = (DWORD)((t.sz_vol - data) / au);
    return true;
}

// Thresholds are in 512-byte sectors: up to 64 MiB uses one-sector clusters, and up to 8 GiB uses
// 4 KiB clusters.
DWORD default_fat32_au(LBA_t sz) {
    if(sz <= 0x20000) {
        return 1;
    }
    if(sz <= 0x40000) {
        return 2;
    }
    if(sz <= 0x80000) {
        return 4;
    }
    if(sz <= 0x1000000) {
        return 8;
    }
    if(sz <= 0x2000000) {
        return 16;
    }
    if(sz <= 0x4000000) {
        return 32;
    }
    return 64;
}

// Starts from the default cluster size and halves it when there are too few clusters for FAT32, or
// doubles it when there are too many. The accepted range is so wide that one step cannot jump
// across it, so the search does not oscillate. A size fixed by the caller is tried once.
bool plan_fat32(const MkfsTarget& t, BYTE n_fat, FatLayout* l) {
    bool fixed = t.au != 0;
    DWORD au = fixed ? t.au : default_fat32_au(t.sz_vol);
    while(au >= 1 && au <= 128) {
        if(!layout(FS_FAT32, t, au, n_fat, 0, l)) {
            return false;
        }
        if(l->n_clst < 65525) {
            if(fixed || au == 1) {
                return false;
            }
            au /= 2;
        } else if(l->n_clst > 0x0FFFFFF5) {
            if(fixed) {
                return false;
            }
            au *= 2;
        } else {
            return true;
        }
    }
    return false;
}

// Finds the smallest cluster size that gives a valid FAT16 or FAT12 count. For 131072 sectors with
// one FAT, 512 root entries and no alignment, one-sector clusters give 130527, which is too many;
// two-sector clusters give 65391, so FAT16 is chosen.
bool plan_fat16(const MkfsTarget& t, BYTE n_fat, UINT n_root, FatLayout* l) {
    bool fixed = t.au != 0;
    DWORD au = fixed ? t.au : 1;
    while(au >= 1 && au <= 128) {
        if(!layout(FS_FAT16, t, au, n_fat, n_root, l)) {
            return false;
        }
        if(l->n_clst > 65524) {
            if(fixed) {
                return false;
            }
            au *= 2;
            continue;
        }
        if(l->n_clst >= 4085) {
            return true;
        }
        // Too few clusters for FAT16, so lay the volume out again as FAT12. Its smaller FAT leaves
        // more data space, so the count can rise past 4084 and has to be checked again.
        if(!layout(FS_FAT12, t, au, n_fat, n_root, l)) {
            return false;
        }
        if(l->n_clst <= 4084) {
            return true;
        }
        if(fixed) {
            return false;
        }
        au *= 2;
    }
    return false;
}

// Writes an accepted layout. Clearing comes first, because the later steps fill in only the
// sectors that are not all zero.
FRESULT write_fat_volume(const MkfsTarget& t, const FatLayout& l, BYTE n_fat, UINT n_root) {
    FRESULT res;
    // clear the reserved area, the FATs, the root directory (and the FAT32 root cluster)
    DWORD sys = l.rsv + n_fat * l.fsize + l.rootsec;
    res = mkfs_zero(t, t.b_vol, sys + (l.type == FS_FAT32 ? l.au : 0));
    if(res != FR_OK) {
        return res;
    }
    BYTE* b = t.work;
    memset(b, 0, SS);
    b[0] = 0xEB;
    b[1] = l.type == FS_FAT32 ? 0x58 : 0x3C;
    b[2] = 0x90;
    memcpy(b + 3, "MSWIN4.1", 8);
    st16(b + 11, SS);
    b[13] = (BYTE)l.au;
    st16(b + 14, (WORD)l.rsv);
    b[16] = n_fat;
    st16(b + 17, (WORD)(l.type == FS_FAT32 ? 0 : n_root));
    // The sector count goes in the 16-bit field if it fits, otherwise in the 32-bit one; the
    // unused field stays zero from the memset.
    if(t.sz_vol < 0x10000 && l.type != FS_FAT32) {
        st16(b + 19, (WORD)t.sz_vol);
    } else {
        st32(b + 32, t.sz_vol);
    }
    b[21] = 0xF8;
    st16(b + 24, 63);
    st16(b + 26, 255);
    st32(b + 28, t.b_vol);
    UINT code;
    if(l.type == FS_FAT32) {
        st32(b + 36, l.fsize);
        st32(b + 44, 2);
        st16(b + 48, 1);
        st16(b + 50, 6);
        b[64] = 0x80;
        b[66] = 0x29;
        st32(b + 67, t.vsn);
        memcpy(b + 71, "NO NAME    ", 11);
        memcpy(b + 82, "FAT32   ", 8);
        // The code offset must match the jump at the start of the sector: 0x58 + 2 is 90 here, and
        // 0x3C + 2 is 62 for FAT12/16.
        code = 90;
    } else {
        st16(b + 22, (WORD)l.fsize);
        b[36] = 0x80;
        b[38] = 0x29;
        st32(b + 39, t.vsn);
        memcpy(b + 43, "NO NAME    ", 11);
        memcpy(b + 54, l.type == FS_FAT12 ? "FAT12   " : "FAT16   ", 8);
        code = 62;
    }
    // not bootable: stop the processor
    b[code] = 0xFA;
    b[code + 1] = 0xF4;
    b[code + 2] = 0xEB;
    // The jump goes back three bytes, to the halt instruction, in case an interrupt wakes the
    // processor.
    b[code + 3] = 0xFD;
    st16(b + 510, 0xAA55);
    res = mkfs_write(t, b, t.b_vol, 1);
    if(res == FR_OK && l.type == FS_FAT32) {
        // The copy goes to sector 6, as recorded at offset 50; set_boot_label follows that field
        // to keep both copies in step.
        res = mkfs_write(t, b, t.b_vol + 6, 1);
        if(res == FR_OK) {
            memset(b, 0, SS);
            st32(b, 0x41615252);
            st32(b + 484, 0x61417272);
            // The root directory already occupies cluster 2, so one cluster fewer is free.
            st32(b + 488, l.n_clst - 1);
            st32(b + 492, 2);
            st32(b + 508, 0xAA550000);
            res = mkfs_write(t, b, t.b_vol + 1, 1);
            if(res == FR_OK) {
                res = mkfs_write(t, b, t.b_vol + 7, 1);
            }
        }
    }
    if(res != FR_OK) {
        return res;
    }
    memset(b, 0, SS);
    if(l.type == FS_FAT12) {
        // The first two FAT entries are reserved. In FAT12 they share three bytes, so the fourth
        // byte must stay zero; FAT32 adds a third entry that ends the root directory's chain.
        st32(b, 0x00FFFFF8);
    } else if(l.type == FS_FAT16) {
        st32(b, 0xFFFFFFF8);
    } else {
        st32(b, 0x0FFFFFF8);
        st32(b + 4, 0x0FFFFFFF);
        st32(b + 8, 0x0FFFFFFF);
    }
    for(UINT i = 0; i < n_fat && res == FR_OK; i++) {
        res = mkfs_write(t, b, t.b_vol + l.rsv + i * l.fsize, 1);
    }
    return res;
}

BYTE partition_type(BYTE fs_type, LBA_t sz_vol) {
    switch(fs_type) {
        case FS_FAT12:
            return 0x01;
        case FS_FAT16:
            return sz_vol < 0x10000 ? 0x04 : 0x06;
        case FS_FAT32:
            return 0x0C;
        default:
            return 0x07;
    }
}

// Packs a sector address as head, sector and cylinder for 255 heads and 63 sectors per track.
// Sector 2048 becomes cylinder 0, head 32, sector 33. Addresses past cylinder 1023 are capped at
// the largest value, so the LBA fields of the entry are the ones that count.
void put_chs(BYTE* p, LBA_t lba) {
    DWORD cyl = lba / (255 * 63);
    DWORD head = (lba / 63) % 255;
    DWORD sect = lba % 63 + 1;
    if(cyl > 1023) {
        cyl = 1023;
        head = 254;
        sect = 63;
    }
    p[0] = (BYTE)head;
    // Cylinder bits 8 and 9 travel in the top two bits of the sector byte.
    p[1] = (BYTE)(sect | ((cyl >> 2) & 0xC0));
    p[2] = (BYTE)cyl;
}

void put_partition(BYTE* mbr, UINT i, BYTE type, LBA_t start, LBA_t size) {
    BYTE* e = mbr + 446 + 16 * i;
    e[0] = 0;
    put_chs(e + 1, start);
    e[4] = type;
    put_chs(e + 5, start + size - 1);
    st32(e + 8, start);
    st32(e + 12, size);
}

// Drives of 8 MiB or more start the first partition at 1 MiB; smaller ones use sector 63 to save
// space.
LBA_t first_partition_sector(LBA_t sz_drv) {
    return sz_drv >= 0x4000 ? 2048 : 63;
}

} // namespace

FRESULT mkfs_write(const MkfsTarget& t, const BYTE* buf, LBA_t sect, UINT count) {
    return disk_write(t.pdrv, buf, sect, count) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Overwrites the work buffer, so callers must build their sector after this call. ws must be at
// least 1 or the loop would not advance.
FRESULT mkfs_zero(const MkfsTarget& t, LBA_t sect, DWORD count) {
    memset(t.work, 0, (size_t)t.ws * SS);
    while(count) {
        UINT n = count < t.ws ? count : t.ws;
        FRESULT res = mkfs_write(t, t.work, sect, n);
        if(res != FR_OK) {
            return res;
        }
        sect += n;
        count -= n;
    }
    return FR_OK;
}

extern "C" FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
    static const MKFS_PARM defaults = {FM_ANY, 1, 0, 512, 0};
    int vol = fat_drive_number(&path);
    if(vol < 0) {
        return FR_INVALID_DRIVE;
    }
    if(work && len < SS) {
        return FR_NOT_ENOUGH_CORE;
    }
    if(!opt) {
        opt = &defaults;
    }
    BYTE local[SS];
    MkfsTarget t;
    memset(&t, 0, sizeof(t));
    t.work = work ? (BYTE*)work : local;
    // Without a caller's buffer, clearing proceeds one sector at a time; a larger buffer only
    // makes it faster.
    t.ws = work ? len / SS : 1;
    t.pdrv = VolToPart[vol].pd;
    BYTE pt = VolToPart[vol].pt;
    FATFS* cur = fat_registered((BYTE)vol);
    if(cur) {
        // the volume is rebuilt: whatever was mounted there is gone (the other volumes stay)
        cur->fs_type = 0;
        fat_cache_discard(cur);
    }

    DSTATUS stat = disk_initialize(t.pdrv);
    if(stat & STA_NOINIT) {
        return FR_NOT_READY;
    }
    if(stat & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    BYTE fmt = opt->fmt & FM_ANY;
    if(!fmt) {
        fmt = FM_ANY;
    }
    BYTE n_fat = opt->n_fat >= 1 && opt->n_fat <= 2 ? opt->n_fat : 1;
    UINT n_root = opt->n_root ? opt->n_root : 512;
    if(n_root > 32768) {
        return FR_INVALID_PARAMETER;
    }
    n_root = (n_root + 15) / 16 * 16;
    DWORD al = opt->align;
    if(!al) {
        DWORD blk = 1;
        // An unusable block size from the driver falls back to 1, whereas a bad alignment from the
        // caller is refused below.
        if(disk_ioctl(t.pdrv, GET_BLOCK_SIZE, &blk) != RES_OK || blk == 0 || blk > 32768 ||
           (blk & (blk - 1))) {
            blk = 1;
        }
        al = blk;
    }
    if(al & (al - 1)) {
        return FR_INVALID_PARAMETER;
    }
    t.align = al;
    if(opt->au_size) {
        DWORD au = opt->au_size / SS;
        // The cluster size is converted from bytes to sectors and must be a power of two. Sizes
        // above 128 sectors pass here but are left to exFAT, since the FAT attempts below refuse
        // them.
        if(opt->au_size % SS || au == 0 || (au & (au - 1)) || au > 0x10000) {
            return FR_INVALID_PARAMETER;
        }
        t.au = au;
    }
    t.vsn = 0;

    LBA_t sz_drv = 0;
    if(pt) {
        if(pt > 4) {
            return FR_MKFS_ABORTED;
        }
        if(disk_read(t.pdrv, t.work, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        // A numbered partition must already exist in the table; only its type byte is changed
        // later, and the other entries are kept.
        const BYTE* e = t.work + 446 + 16 * (pt - 1);
        if(ld16(t.work + 510) != 0xAA55 || e[4] == 0 || ld32(e + 12) == 0) {
            return FR_MKFS_ABORTED;
        }
        t.b_vol = ld32(e + 8);
        t.sz_vol = ld32(e + 12);
    } else {
        if(disk_ioctl(t.pdrv, GET_SECTOR_COUNT, &sz_drv) != RES_OK) {
            return FR_DISK_ERR;
        }
        if(opt->fmt & FM_SFD) {
            t.b_vol = 0;
            t.sz_vol = sz_drv;
        } else {
            t.b_vol = first_partition_sector(sz_drv);
            if(sz_drv <= t.b_vol) {
                return FR_MKFS_ABORTED;
            }
            t.sz_vol = sz_drv - t.b_vol;
        }
    }
    if(t.sz_vol < 128) {
        return FR_MKFS_ABORTED;
    }
    t.vsn = (fat_now() ^ 0x5A17C0DE) + t.b_vol * 0x9E3779B1u; // volumes of one card differ

    // choose the type: exFAT for large volumes (or when asked alone), FAT32 from 512 MiB, else FAT12/16
    BYTE order[5];
    UINT n = 0;
    if((fmt & FM_EXFAT) && (fmt == FM_EXFAT || t.sz_vol >= 0x4000000)) {
        order[n++] = FS_EXFAT;
    }
    if((fmt & FM_FAT32) && (!(fmt & FM_FAT) || t.sz_vol >= 0x100000)) {
        order[n++] = FS_FAT32;
    }
    if(fmt & FM_FAT) {
        order[n++] = FS_FAT16;
    }
    if(fmt & FM_FAT32) {
        order[n++] = FS_FAT32;
    }
    if(fmt & FM_EXFAT) {
        order[n++] = FS_EXFAT;
    }
    BYTE fs_type = 0;
    FRESULT res = FR_MKFS_ABORTED;
    // Only FR_MKFS_ABORTED moves on to the next type. The planners and mkfs_exfat report it before
    // writing anything, while a disk error ends the loop.
    for(UINT i = 0; i < n && res == FR_MKFS_ABORTED; i++) {
        if(order[i] == FS_EXFAT) {
            res = mkfs_exfat(t);
            fs_type = FS_EXFAT;
        } else {
            FatLayout l;
            bool ok = order[i] == FS_FAT32 ? (t.au <= 128 && plan_fat32(t, n_fat, &l))
                                           : (t.au <= 128 && plan_fat16(t, n_fat, n_root, &l));
            if(ok) {
                res = write_fat_volume(t, l, n_fat, n_root);
                fs_type = l.type;
            }
        }
    }
    if(res != FR_OK) {
        return res;
    }

    // partition table: update the type of the partition, or write a table with this volume alone
    if(pt) {
        // Read the table again, because writing the volume has overwritten the work buffer.
        if(disk_read(t.pdrv, t.work, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        t.work[446 + 16 * (pt - 1) + 4] = partition_type(fs_type, t.sz_vol);
        res = mkfs_write(t, t.work, 0, 1);
    } else if(!(opt->fmt & FM_SFD)) {
        memset(t.work, 0, SS);
        put_partition(t.work, 0, partition_type(fs_type, t.sz_vol), t.b_vol, t.sz_vol);
        st32(t.work + 440, t.vsn);
        st16(t.work + 510, 0xAA55);
        res = mkfs_write(t, t.work, 0, 1);
        if(res == FR_OK && t.b_vol > 1) {
            res = mkfs_zero(t, 1, t.b_vol - 1);
        }
    }
    if(res == FR_OK && disk_ioctl(t.pdrv, CTRL_SYNC, nullptr) != RES_OK) {
        res = FR_DISK_ERR;
    }
    return res;
}

// Writes a new table of up to four partitions; a zero size ends the list early. If given, work
// must hold at least one sector.
extern "C" FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    if(!ptbl) {
        return FR_INVALID_PARAMETER;
    }
    DSTATUS stat = disk_initialize(pdrv);
    if(stat & STA_NOINIT) {
        return FR_NOT_READY;
    }
    if(stat & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    LBA_t sz_drv = 0;
    if(disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_drv) != RES_OK) {
        return FR_DISK_ERR;
    }
    fat_invalidate_drive(pdrv);
    BYTE local[SS];
    BYTE* mbr = work ? (BYTE*)work : local;
    memset(mbr, 0, SS);
    LBA_t first = first_partition_sector(sz_drv);
    DWORD al = first == 2048 ? 2048 : 1;
    QWORD nxt = first;
    for(UINT i = 0; i < 4 && ptbl[i]; i++) {
        if(nxt >= sz_drv) {
            break;
        }
        // Values up to 100 are percentages of the drive and larger ones are sector counts. On
        // 1000000 sectors, {50, 50} puts the first partition at 2048 with 500000 sectors; the next
        // start rounds up from 502048 to 503808, and the second is cut to 496192.
        QWORD sz = ptbl[i] <= 100 ? (QWORD)sz_drv * ptbl[i] / 100 : ptbl[i];
        if(nxt + sz > sz_drv) {
            sz = sz_drv - nxt;
        }
        if(sz == 0) {
            break;
        }
        // The type byte is provisional; f_mkfs replaces it when the partition is formatted.
        put_partition(mbr, i, 0x0C, (LBA_t)nxt, (LBA_t)sz);
        nxt = (nxt + sz + al - 1) / al * al;
    }
    st32(mbr + 440, fat_now() ^ 0x0D15C0DE);
    st16(mbr + 510, 0xAA55);
    if(disk_write(pdrv, mbr, 0, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    if(disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}
