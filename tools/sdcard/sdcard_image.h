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
