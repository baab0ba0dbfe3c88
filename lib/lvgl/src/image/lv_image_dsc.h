#pragma once
// Images in the library's version 9 layout: a 12-byte header, then (indexed formats) the ARGB8888 palette,
// then `stride` bytes for each row. An `lv_image_dsc_t` holds one in memory; a ".image" file holds the same
// bytes (header included) on a drive.

#include "../misc/lv_color.h"

// The first byte of every version 9 header. It is below the printable characters, so that a source pointer
// can be told apart from a path by its first byte.
#define LV_IMAGE_HEADER_MAGIC 0x19

typedef enum {
    LV_IMAGE_FLAGS_PREMULTIPLIED = 0x0001,
    LV_IMAGE_FLAGS_COMPRESSED = 0x0008,
    LV_IMAGE_FLAGS_ALLOCATED = 0x0010,
    LV_IMAGE_FLAGS_MODIFIABLE = 0x0020,
} lv_image_flags_t;

// How the data of a compressed image is packed (the low 4 bits of the word after the header).
typedef enum {
    LV_IMAGE_COMPRESS_NONE = 0,
    LV_IMAGE_COMPRESS_RLE,
    LV_IMAGE_COMPRESS_LZ4,
} lv_image_compress_t;

// In a file the fields are little-endian in this order: magic (1 byte), cf (1), flags (2), w (2), h (2),
// stride (2), reserved (2). In memory the bit fields give the same 12 bytes on the little-endian targets
// this library runs on, so the first byte of a descriptor is the magic.
typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;     // lv_color_format_t
    uint32_t flags : 16; // lv_image_flags_t
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16; // bytes from one row to the next; 0: the rows are packed
    uint32_t reserved_2 : 16;
} lv_image_header_t;

#define LV_IMAGE_HEADER_SIZE 12u

typedef struct {
    lv_image_header_t header;
    uint32_t data_size; // bytes at `data`: the palette (indexed formats) and the rows
    const uint8_t* data;
    const void* reserved;
} lv_image_dsc_t;

// What follows the header of a compressed image: the method (low 4 bits of the first word), then the sizes
// before and after decompression. In a file these are three little-endian 32-bit words.
typedef struct {
    uint32_t method : 4; // lv_image_compress_t
    uint32_t reserved : 28;
    uint32_t compressed_size;
    uint32_t decompressed_size;
    const uint8_t* data;
} lv_image_compressed_t;
