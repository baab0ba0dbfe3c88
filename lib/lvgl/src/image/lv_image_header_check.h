#pragma once
// The rules every image header passes before a byte of its pixels is read, for descriptors and files alike.
// Used by the decoder; not part of the library's interface.

#include "lv_image_dsc.h"

// Neither side of an image may exceed it: the largest image this device shows is a screen of 160 pixels, and
// the bound keeps every size computed from a header far inside 32 bits.
#define LV_IMAGE_MAX_SIZE 2048u

// Bytes of one row of `w` pixels without padding (pixels under 8 bits share bytes).
uint32_t lv_image_row_bytes(lv_color_format_t cf, uint32_t w);
// Bytes of the palette in front of the rows: 4 for each of the 2^bpp colours of an indexed format, else 0.
uint32_t lv_image_palette_bytes(lv_color_format_t cf);
// Bytes after the header: the palette and `stride` × `h`.
uint32_t lv_image_data_bytes(const lv_image_header_t* header);

// Reads the 12 header bytes of a file. A first byte other than the magic is the legacy layout: that byte is
// the colour format, the second byte is not used, and the other fields are where the version 9 header has
// them; the result then carries the magic like any other header. Returns whether the layout was the legacy
// one.
bool lv_image_header_parse(const uint8_t bytes[LV_IMAGE_HEADER_SIZE], lv_image_header_t* header);

// Null when the header can be decoded, else why not. A stride of 0 becomes the row size (packed rows).
// Checks, in order: a colour format this decoder knows, 1 ≤ w, h ≤ LV_IMAGE_MAX_SIZE, stride ≥ the row size,
// and no premultiplied alpha (the drawing code blends straight alpha only). Compression is the caller's: it
// needs the bytes after the header.
const char* lv_image_header_check(lv_image_header_t* header);

// The library's text for an image whose compressed flag is set, from the method word after the header.
const char* lv_image_compress_message(uint32_t method_word);
