#pragma once
// Block-device layer under the file system: one driver (a table of functions with a context) per
// physical drive, 512-byte sectors.

#include "fatfs/ff.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FF_DRIVES 2 // physical drives

typedef BYTE DSTATUS;
#define STA_NOINIT 0x01  // not initialised
#define STA_NODISK 0x02  // no medium
#define STA_PROTECT 0x04 // write protected

typedef enum {
    RES_OK = 0,
    RES_ERROR = 1,
    RES_WRPRT = 2,
    RES_NOTRDY = 3,
    RES_PARERR = 4,
} DRESULT;

// disk_ioctl commands
#define CTRL_SYNC 0        // finish pending writes
#define GET_SECTOR_COUNT 1 // LBA_t: sectors on the drive
#define GET_SECTOR_SIZE 2  // WORD: bytes per sector
#define GET_BLOCK_SIZE 3   // DWORD: erase block in sectors (1 if unknown)
#define CTRL_TRIM 4        // LBA_t[2]: first and last sector no longer needed
// LBA_t[2]: first sector and count; writes zeros to them in one multi-block transfer. A driver that
// cannot answers RES_PARERR and the file system writes the zeros itself, sector by sector.
#define CTRL_ZERO 5

typedef struct FatfsDiskDriver {
    DSTATUS (*disk_initialize)(void* context);
    DSTATUS (*disk_status)(void* context);
    DRESULT (*disk_read)(void* context, BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_write)(void* context, const BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_ioctl)(void* context, BYTE cmd, void* buff);
} FatfsDiskDriver;

// Attaches a driver to physical drive pdrv (replacing any earlier one). Returns 0, or 1 when pdrv
// is out of range or driver is NULL.
int fatfs_link_driver(BYTE pdrv, const FatfsDiskDriver* driver, void* context);

// Attaches a driver to the physical drive that logical drive ldrv lives on (VolToPart) and writes
// the drive's path prefix ("0:/", "1:/") into path (4 bytes). Returns 0, or 1 when ldrv is out of
// range or that physical drive already has another driver.
int fatfs_link_logical_drive(BYTE ldrv, const FatfsDiskDriver* driver, void* context, char* path);

// Detaches the driver of physical drive pdrv; the drive then reports STA_NOINIT | STA_NODISK.
void fatfs_unlink_driver(BYTE pdrv);

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

#ifdef __cplusplus
}
#endif
