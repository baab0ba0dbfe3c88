#pragma once
// The board's glue under the file system: the block driver of physical drive 0 (the SD card through the
// SD/MMC host) and the file system's clock (the real-time clock).

// The file system's block-driver table (fatfs/diskio.h).
typedef struct FatfsDiskDriver FatfsDiskDriver;

#define USER_DISKIO_TIMEOUT_MS 10000u

extern const FatfsDiskDriver user_diskio_driver;

// Makes the file system stamp what it writes with the real-time clock's date and time.
void user_diskio_set_clock(void);
