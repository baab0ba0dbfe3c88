#pragma once
// FAT12/FAT16/FAT32 and exFAT file system over the block devices of "fatfs/diskio.h".
//
// Paths are UTF-8 and absolute inside a logical drive: an optional drive prefix "0:" or "1:" (default
// drive 0), then names separated by "/" or "\"; repeated separators are accepted. Names are compared
// without regard to letter case. Logical drives map to partitions of physical drives via VolToPart
// (default: drive 0 is partition 1 of physical drive 0, drive 1 is partition 2 of physical drive 0).
//
// FATFS, FIL and DIR are allocated by the caller and carry all working buffers; the library itself
// never allocates. The calls are not reentrant: one thread at a time.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int UINT;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef uint16_t WCHAR;
typedef char TCHAR;
typedef QWORD FSIZE_t; // file sizes and offsets
typedef DWORD LBA_t;   // sector numbers

#define FF_VOLUMES 2       // logical drives "0:" and "1:"
#define FF_MAX_SS 512      // sector size, the only one supported
#define FF_MAX_LFN 255     // longest name in UTF-16 code units
#define FF_LFN_BUF 765     // longest name in UTF-8 bytes (FILINFO.fname holds it and its terminator)
#define FF_SFN_BUF 12      // "NAME.EXT"
#define FF_CACHE_SLOTS 32  // sectors of file-system data cached per volume (16 KiB inside FATFS)
#define FF_WALK_TEXT 128   // longest folder path a volume remembers as the end of its last path walk
#define FF_XDIR_ENTRIES 19 // largest exFAT entry set handled: file, stream and 17 name entries

// Partition a logical drive lives on: physical drive pd, MBR partition pt (1-4; 0 = the first
// volume found, either a volume at sector 0 or the first FAT/exFAT partition).
typedef struct {
    BYTE pd;
    BYTE pt;
} PARTITION;
extern PARTITION VolToPart[FF_VOLUMES];

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR = 1,
    FR_INT_ERR = 2,
    FR_NOT_READY = 3,
    FR_NO_FILE = 4,
    FR_NO_PATH = 5,
    FR_INVALID_NAME = 6,
    FR_DENIED = 7,
    FR_EXIST = 8,
    FR_INVALID_OBJECT = 9,
    FR_WRITE_PROTECTED = 10,
    FR_INVALID_DRIVE = 11,
    FR_NOT_ENABLED = 12,
    FR_NO_FILESYSTEM = 13,
    FR_MKFS_ABORTED = 14,
    FR_TIMEOUT = 15,
    FR_LOCKED = 16,
    FR_NOT_ENOUGH_CORE = 17,
    FR_TOO_MANY_OPEN_FILES = 18,
    FR_INVALID_PARAMETER = 19,
} FRESULT;

// FATFS.fs_type
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

// f_open modes
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// File attributes (FILINFO.fattrib)
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

// f_mkfs formats (MKFS_PARM.fmt)
#define FM_FAT 0x01 // FAT12 or FAT16
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08 // no partition table: the volume starts at sector 0

// One cached sector of file-system data (FAT, bitmap, directories, boot records).
typedef struct {
    LBA_t sect;
    BYTE valid;
    BYTE dirty; // 0: clean; else which write-back group it joins (FAT_DIRTY_* in ff_internal.h)
    DWORD used; // last use, for replacement
    BYTE buf[FF_MAX_SS];
} FatCacheSlot;

// A mounted volume.
typedef struct {
    BYTE fs_type;    // 0: not mounted, else FS_FAT12 ... FS_EXFAT
    BYTE pdrv;       // physical drive
    BYTE ldrv;       // logical drive
    BYTE n_fats;     // FAT copies kept up to date (1 or 2)
    BYTE fsi_flag;   // FAT32: bit 0 FSInfo present, bit 1 FSInfo to be written
    WORD id;         // mount number; files and directories opened before a remount are stale
    WORD n_rootdir;  // FAT12/16: root directory entries
    DWORD csize;     // sectors per cluster
    DWORD n_fatent;  // FAT entries: clusters + 2
    DWORD fsize;     // sectors per FAT
    DWORD free_clst; // free clusters, 0xFFFFFFFF while unknown
    DWORD last_clst; // last allocated cluster (allocation hint)
    LBA_t volbase;   // first sector of the volume
    LBA_t fatbase;   // first sector of the (active) FAT
    LBA_t dirbase;   // FAT12/16: first root directory sector; FAT32/exFAT: root directory cluster
    LBA_t database;  // first sector of cluster 2
    LBA_t bitbase;   // exFAT: first sector of the allocation bitmap
    LBA_t fsi_sect;  // FAT32: FSInfo sector
    DWORD cache_clock;
    FatCacheSlot cache[FF_CACHE_SLOTS];
    // The folder the last path walk ended in: the path's text before its last segment (walk_len bytes,
    // 0: none) and the folder as the walk found it, valid while walk_id is the mount number.
    WORD walk_id;
    WORD walk_len;
    TCHAR walk_text[FF_WALK_TEXT];
    BYTE walk_stat;
    BYTE walk_c_stat;
    DWORD walk_sclust;
    FSIZE_t walk_size;
    DWORD walk_c_sclust;
    FSIZE_t walk_c_size;
    DWORD walk_c_ofs;
    WCHAR lfnbuf[FF_MAX_LFN + 1];      // name being looked up or read
    BYTE dirbuf[FF_XDIR_ENTRIES * 32]; // exFAT entry set being worked on
} FATFS;

// An object on a volume (file or directory) and, on exFAT, where its entry set lives.
typedef struct {
    FATFS* fs;
    WORD id;
    BYTE attr;
    BYTE stat;       // bit 1: exFAT contiguous allocation without FAT chain
    DWORD sclust;    // first cluster (0: none; FAT12/16 root directory)
    FSIZE_t objsize; // size in bytes (exFAT directories: allocated size)
    DWORD c_sclust;  // exFAT: first cluster of the containing directory (0: this is the root)
    BYTE c_stat;     // exFAT: stat of the containing directory
    FSIZE_t c_size;  // exFAT: size of the containing directory
    DWORD c_ofs;     // exFAT: offset of the entry set in the containing directory
} FatObjectId;

typedef struct {
    FatObjectId obj;
    BYTE flag;      // FA_READ, FA_WRITE and internal state bits
    BYTE err;       // FRESULT of a failure that made the file unusable
    FSIZE_t fptr;   // read/write position
    FSIZE_t valid;  // exFAT: bytes actually written (reads beyond see zeros)
    DWORD clust;    // cluster of the position (of the byte before it at a cluster boundary)
    LBA_t sect;     // sector held in buf (0: none)
    LBA_t dir_sect; // FAT: sector of the directory entry
    UINT dir_ofs;   // FAT: offset of the directory entry in that sector
    BYTE buf[FF_MAX_SS];
} FIL;

typedef struct {
    FatObjectId obj;
    DWORD dptr;    // offset of the current entry
    DWORD clust;   // cluster of the current entry (0: FAT12/16 root)
    LBA_t sect;    // sector of the current entry (0: end of directory)
    DWORD blk_ofs; // offset of the first entry of the current object
    BYTE fn[12];   // short name being created (11 bytes) and name flags
} DIR;

typedef struct {
    FSIZE_t fsize;                 // file size (0 for directories)
    WORD fdate;                    // modification date: bits 15-9 year from 1980, 8-5 month, 4-0 day
    WORD ftime;                    // modification time: bits 15-11 hour, 10-5 minute, 4-0 seconds / 2
    BYTE fattrib;                  // AM_ bits
    TCHAR altname[FF_SFN_BUF + 1]; // short name (FAT), empty on exFAT
    TCHAR fname[FF_LFN_BUF + 1];   // name, UTF-8; empty at the end of a directory
} FILINFO;

typedef struct {
    BYTE fmt;      // FM_ bits; 0 means FM_ANY
    BYTE n_fat;    // FAT copies (1 or 2; 0 means 1)
    UINT align;    // data alignment in sectors (0: the drive's GET_BLOCK_SIZE)
    UINT n_root;   // FAT12/16 root directory entries (0 means 512)
    DWORD au_size; // cluster size in bytes (0: chosen from the volume size)
} MKFS_PARM;

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
FRESULT f_readdir(DIR* dp, FILINFO* fno); // fno NULL rewinds
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn); // label: 34 bytes
FRESULT f_setlabel(const TCHAR* label);                          // "0:NAME"; empty name removes it
FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len);
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work);

#define f_size(fp) ((fp)->obj.objsize)
#define f_tell(fp) ((fp)->fptr)
#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_error(fp) ((fp)->err)
#define f_rewinddir(dp) f_readdir((dp), 0)

// Time stamps: the clock returns the packed local time (bits 31-25 year from 1980, 24-21 month,
// 20-16 day, 15-11 hour, 10-5 minute, 4-0 seconds / 2). NULL restores the default, a fixed
// 2024-01-01 00:00:00, which keeps host runs reproducible.
void fatfs_set_clock(DWORD (*clock)(void));
DWORD fatfs_get_time(void);

#ifdef __cplusplus
}
#endif
