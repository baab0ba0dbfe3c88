#pragma once
// Internal interfaces shared by the parts of the file-system library.

#include "fatfs/ff.h"
#include "fatfs/diskio.h"
#include "fatfs/ff_text.h"

#include <string.h>

#define SS 512u
#define DIR_ENTRY 32u
#define MAX_DIR_FAT 0x200000u     // FAT directories: at most 65536 entries
#define MAX_DIR_EXFAT 0x10000000u // exFAT directories: at most 256 MiB
#define CLUST_END 0u              // "no next cluster" result of fat_next

// FIL.flag bits beyond FA_READ / FA_WRITE
#define FA_SEEKEND 0x20
#define FA_MODIFIED 0x40
#define FA_DIRTY 0x80

// FatObjectId.stat bits
#define OBJ_CONTIG 0x02

// DIR.fn[NSFLAG] bits: how the name being looked up or created looks
#define NSFLAG 11
#define NS_LOSS 0x01   // the short name lost information: needs a numeric tail
#define NS_LFN 0x02    // needs long-name entries
#define NS_LAST 0x04   // last segment of the path
#define NS_BODY 0x08   // short name body is lower case
#define NS_EXT 0x10    // short name extension is lower case
#define NS_NONAME 0x80 // the path names the root directory itself

// FAT directory entry fields
#define DIR_Name 0
#define DIR_Attr 11
#define DIR_NTres 12
#define DIR_CrtTime10 13
#define DIR_CrtTime 14
#define DIR_CrtDate 16
#define DIR_LstAccDate 18
#define DIR_FstClusHI 20
#define DIR_ModTime 22
#define DIR_ModDate 24
#define DIR_FstClusLO 26
#define DIR_FileSize 28
#define LDIR_Ord 0
#define LDIR_Attr 11
#define LDIR_Type 12
#define LDIR_Chksum 13
#define LDIR_FstClusLO 26
#define AM_VOL 0x08
#define AM_LFN 0x0F
#define AM_MASK 0x3F
#define DDEM 0xE5  // deleted entry mark
#define RDDEM 0x05 // stands for a first name byte of 0xE5
#define LLEF 0x40  // last long-name entry flag

// exFAT entry types and fields
#define ET_BITMAP 0x81
#define ET_UPCASE 0x82
#define ET_VLABEL 0x83
#define ET_FILEDIR 0x85
#define ET_STREAM 0xC0
#define ET_FILENAME 0xC1
#define XDIR_NumSec 1
#define XDIR_SetSum 2
#define XDIR_Attr 4
#define XDIR_CrtTime 8
#define XDIR_ModTime 12
#define XDIR_AccTime 16
#define XDIR_CrtTime10 20
#define XDIR_ModTime10 21
#define XDIR_CrtTZ 22
#define XDIR_ModTZ 23
#define XDIR_AccTZ 24
#define XDIR_GenFlags 33 // stream entry, as offsets in the set buffer (second entry)
#define XDIR_NumName 35
#define XDIR_NameHash 36
#define XDIR_ValidFileSize 40
#define XDIR_FstClus 52
#define XDIR_FileSize 56
#define XDIR_NumLabel 1
#define XDIR_Label 2

static inline WORD ld16(const BYTE* p) {
    return (WORD)(p[0] | (p[1] << 8));
}
static inline DWORD ld32(const BYTE* p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}
static inline QWORD ld64(const BYTE* p) {
    return (QWORD)ld32(p) | ((QWORD)ld32(p + 4) << 32);
}
static inline void st16(BYTE* p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
static inline void st32(BYTE* p, DWORD v) {
    st16(p, (WORD)v);
    st16(p + 2, (WORD)(v >> 16));
}
static inline void st64(BYTE* p, QWORD v) {
    st32(p, (DWORD)v);
    st32(p + 4, (DWORD)(v >> 32));
}

// ---- sector cache (cache.cpp)
// Dirty sectors reach the card in three groups, in this order (see cache.cpp for why):
#define FAT_DIRTY_ALLOC 1                                   // FAT or bitmap sectors that mark clusters in use
#define FAT_DIRTY_ENTRY 2                                   // directory entries and everything else
#define FAT_DIRTY_FREE 3                                    // FAT or bitmap sectors that give clusters back
FRESULT fat_cache_read(FATFS* fs, LBA_t sect, BYTE** buf);  // buffer valid until the next cache call
FRESULT fat_cache_write(FATFS* fs, LBA_t sect, BYTE** buf); // as read, and marks the sector dirty
// As fat_cache_write, for a FAT or bitmap sector about to mark clusters in use or (freeing) free.
FRESULT fat_cache_write_alloc(FATFS* fs, LBA_t sect, bool freeing, BYTE** buf);
FRESULT fat_cache_fresh(FATFS* fs, LBA_t sect, BYTE** buf); // zeroed dirty sector, not read
FRESULT fat_cache_flush(FATFS* fs);
// Writes one cached sector to the card now, ahead of the order: only for a sector that nothing on the
// card points at yet.
FRESULT fat_cache_store(FATFS* fs, LBA_t sect);
void fat_cache_discard(FATFS* fs);
// Data transfers that bypass the cache but stay coherent with it.
FRESULT fat_data_read(FATFS* fs, BYTE* buf, LBA_t sect, UINT count);
FRESULT fat_data_write(FATFS* fs, const BYTE* buf, LBA_t sect, UINT count);
FRESULT fat_zero_cluster(FATFS* fs, DWORD clst);

// ---- volumes (volume.cpp)
int fat_drive_number(const TCHAR** path); // parses "N:", returns -1 for a bad drive
FRESULT fat_mount_volume(const TCHAR** path, FATFS** rfs, BYTE need_write);
FRESULT fat_sync_fs(FATFS* fs);
FRESULT fat_validate(FatObjectId* obj);
FATFS* fat_registered(BYTE ldrv);
void fat_invalidate_drive(BYTE pdrv); // forget mounted volumes of a physical drive
LBA_t fat_clust2sect(FATFS* fs, DWORD clst);
DWORD fat_now(void);

// ---- FAT and allocation bitmap (fat_table.cpp)
FRESULT fat_get(FATFS* fs, DWORD clst, DWORD* val);
FRESULT fat_put(FATFS* fs, DWORD clst, DWORD val);
// Next cluster of an object after clst; CLUST_END at the end of its allocation.
FRESULT fat_next(FatObjectId* obj, DWORD clst, DWORD* next);
// Appends a cluster after clst (clst 0: first cluster of an empty object). *nclst 0: volume full.
FRESULT fat_create_chain(FatObjectId* obj, DWORD clst, DWORD* nclst);
// Frees clst and what follows it in the object; pclst (if not 0) becomes the last cluster.
FRESULT fat_remove_chain(FatObjectId* obj, DWORD clst, DWORD pclst);
FRESULT fat_count_free(FATFS* fs, DWORD* nfree);
bool fat_is_eoc(FATFS* fs, DWORD val);

// ---- names and text (unicode.cpp; fat_upcase and fat_utf8_next in ff_text.h)
WCHAR fat_cp437_decode(BYTE b);
// Writes the UTF-16 string s[0..n) as UTF-8 into out (size bytes, terminated); false if it did not fit.
bool fat_utf16_to_utf8(const WCHAR* s, UINT n, char* out, UINT size);
// Decodes UTF-8 into at most max UTF-16 units; returns the count or -1 (malformed or too long).
int fat_utf8_to_utf16(const char* s, WCHAR* out, UINT max);
BYTE fat_sfn_sum(const BYTE* sfn);
WORD fat_name_hash(const WCHAR* name, UINT len);
WORD fat_xdir_sum(const BYTE* set, UINT entries);
// Compressed exFAT up-case table: calls emit for each 16-bit word; returns the word count.
DWORD fat_upcase_table(void (*emit)(void* ctx, WORD w), void* ctx);

// ---- directories (dir.cpp, fat_dir.cpp, exfat_dir.cpp)
FRESULT fat_dir_sdi(DIR* dp, DWORD ofs);
FRESULT fat_dir_next(DIR* dp, bool stretch);
FRESULT fat_dir_alloc(DIR* dp, UINT n);
FRESULT fat_dir_entry(DIR* dp, BYTE** entry, bool write); // current entry through the cache
FRESULT fat_follow_path(DIR* dp, const TCHAR* path);      // path.cpp
void fat_forget_walk(FATFS* fs);           // the folder the last walk ended in may have changed
FRESULT fat_dir_read(DIR* dp, bool label); // next object (or volume label)
FRESULT fat_dir_find(DIR* dp);             // name in fs->lfnbuf
FRESULT fat_dir_register(DIR* dp);         // creates the entries of the name in fs->lfnbuf
FRESULT fat_dir_remove(DIR* dp);           // removes the entries of the current object
void fat_get_fileinfo(DIR* dp, FILINFO* fno);
FRESULT fat_enter_dir(DIR* dp); // the current object (a directory) becomes dp's object
DWORD fat_ld_clust(FATFS* fs, const BYTE* entry);
void fat_st_clust(FATFS* fs, BYTE* entry, DWORD clst);

// FAT specifics (fat_dir.cpp)
FRESULT fatdir_read(DIR* dp, bool label);
FRESULT fatdir_find(DIR* dp);
FRESULT fatdir_register(DIR* dp);
FRESULT fatdir_remove(DIR* dp);
void fatdir_get_fileinfo(DIR* dp, FILINFO* fno);
void fat_make_sfn(DIR* dp, UINT len); // basis short name of fs->lfnbuf into dp->fn

// exFAT specifics (exfat_dir.cpp)
FRESULT xdir_load(DIR* dp);  // entry set at dp->dptr into fs->dirbuf; dp ends on its last entry
FRESULT xdir_store(DIR* dp); // fs->dirbuf back to the set at dp->blk_ofs
FRESULT xdir_read(DIR* dp, bool label);
FRESULT xdir_find(DIR* dp);
FRESULT xdir_register(DIR* dp);
// A new set is about to start at ofs (a sector start): the end-of-directory entries of the sector
// before become unused entries, stored before the call returns; dp ends on the set's last entry.
FRESULT xdir_pad_before(DIR* dp, DWORD ofs);
FRESULT xdir_remove(DIR* dp);
void xdir_get_fileinfo(DIR* dp, FILINFO* fno);
void xdir_init_set(BYTE* set, const WCHAR* name, UINT len, BYTE attr, DWORD tm);
// Loads the entry set of obj from its containing directory into fs->dirbuf (dp is the cursor).
FRESULT xdir_load_obj(DIR* dp, const FatObjectId* obj);
// Writes the allocation (first cluster, sizes, contiguity) of obj into its entry set.
FRESULT xdir_update_alloc(const FatObjectId* obj, FSIZE_t valid, bool modified);
