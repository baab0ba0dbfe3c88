#pragma once
// A disk image file (or block device) as a block device of the file-system library: 512-byte sectors,
// and writes of zero sectors over zero content are skipped so that sparse images stay sparse.

#include "fatfs/diskio.h"

#include <stdbool.h>
#include <stdint.h>

typedef struct SdcardImage SdcardImage;

// Opens an existing image; NULL (with errno set) when it cannot be opened.
SdcardImage* sdcard_image_alloc(const char* path, bool writable);
// Creates (or truncates) an image of size bytes, all zero and sparse; NULL on failure.
SdcardImage* sdcard_image_create(const char* path, uint64_t size);
void sdcard_image_free(SdcardImage* image);

uint32_t sdcard_image_sectors(const SdcardImage* image);
// Attaches the image as physical drive pdrv.
void sdcard_image_link(SdcardImage* image, BYTE pdrv);

// Where making a card image stopped.
typedef enum {
    SdcardMakeOk = 0,
    SdcardMakeCreate = 1,       // the file could not be created (errno tells why)
    SdcardMakePartition = 2,    // the partition table could not be written
    SdcardMakeFormatBackup = 3, // /bkp could not be formatted
    SdcardMakeFormatMain = 4,   // /ext could not be formatted
} SdcardMakeStep;

// Creates (or replaces) a sparse card image of `size` bytes with an MBR and two partitions: /bkp of
// `backup` bytes and /ext the rest, both formatted with `format` (FM_ bits). Sizes are multiples of 512
// and leave room for /ext (the caller checks). `result` (may be null) gets the file-system layer's code of
// the failing step. The image is closed again; physical drive 0 and VolToPart are used meanwhile.
SdcardMakeStep sdcard_image_make(const char* path, uint64_t size, uint64_t backup, BYTE format,
                                 FRESULT* result);
