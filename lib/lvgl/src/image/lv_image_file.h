#pragma once
// Image files read through the library's drives. Used by the decoder; not part of the library's interface.

#include "lv_image_dsc.h"

// A file image's palette and rows are loaded whole into one buffer; this bounds that buffer (the heap stops
// the system when it runs out). It is well above a full screen of this device in ARGB8888 (160 × 80 × 4).
#define LV_IMAGE_FILE_MAX_DATA_SIZE (128u * 1024u)

// Whether the decoder takes `path`: the text after its last '.' is exactly "image" (case counts).
bool lv_image_file_name_accepted(const char* path);

// Reads the header of the file at `path` and, when `data` is not null, its palette and rows into a buffer
// from lv_malloc that the caller frees. Null when done, else why not (nothing is then allocated). Every
// read must give the count asked for; the header passes lv_image_header_check; header + palette +
// stride × h ≤ the file's size, and palette + stride × h ≤ LV_IMAGE_FILE_MAX_DATA_SIZE. A compressed
// image is refused with the library's text for its method. The legacy layout is logged as a warning.
const char* lv_image_file_read(const char* path, lv_image_header_t* header, uint8_t** data);
