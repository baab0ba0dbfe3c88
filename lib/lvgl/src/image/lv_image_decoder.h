#pragma once
// The image decoder: the header of a source without its pixels, and the pixels of an open source as ARGB8888
// rows for the drawing code.
//
// A source is either an `lv_image_dsc_t*` (its first byte is LV_IMAGE_HEADER_MAGIC) or the path of a file
// whose name ends in ".image" (any other name is refused), read through the library's drives. Formats: I1,
// I2, I4, I8, L8, AL88, RGB888, ARGB8888 and A8. A descriptor's pixels are read where they are; a file's
// palette and rows are loaded whole at open into one buffer from lv_malloc (the images are small) and the
// file is closed again, so nothing stays open between open and close but that buffer. A file whose first
// byte is not the magic is the legacy layout: a warning, and that byte is the colour format (see
// lv_image_header_check.h for the rules every header passes). Compressed and premultiplied images are
// refused, by the header query as well: a source that passes it can be drawn. Every refusal logs one warning
// line with the reason (for a compressed image the library's own text).

#include "lv_image_dsc.h"

typedef enum {
    LV_IMAGE_SRC_VARIABLE, // an lv_image_dsc_t
    LV_IMAGE_SRC_FILE,     // a path
    LV_IMAGE_SRC_SYMBOL,   // a text starting with a byte of 0x80 or above; this decoder takes none
    LV_IMAGE_SRC_UNKNOWN,
} lv_image_src_t;

// By the first byte: the magic is a descriptor, 0x20 to 0x7F a path, 0x80 and above a
// symbol; null and anything else is unknown.
lv_image_src_t lv_image_src_get_type(const void* src);

typedef struct {
    const void* src;
    lv_image_src_t src_type;
    lv_image_header_t header; // as checked: a stride of 0 in the source reads as the row size
    const char* error_msg;    // why the open failed; null after a successful one
    const uint8_t* palette;   // the 2^bpp colours of an indexed format (blue, green, red, alpha), else null
    const uint8_t* rows;      // the first row; row y starts `header.stride` × y bytes further on
    uint8_t* file_data;       // a file's loaded palette and rows (freed by close); null for a descriptor
} lv_image_decoder_dsc_t;

// The header of `src` after the same checks as an open (a source that this returns OK for opens unless a
// file changes or cannot be read or loaded in between); no pixel is read.
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header);

// Opens `src` for reading rows. On failure `dsc` holds no resources and `error_msg` says why.
lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t* dsc, const void* src);

// Writes the `header.w` pixels of row `y` into `row` as ARGB8888 (lv_color32_t). Indexed formats give their
// palette entry (the first pixel in the most significant bits of a byte); L8 grey (l, l, l) opaque; AL88
// (bytes l, a) grey with alpha a; RGB888 (bytes b, g, r) opaque; ARGB8888 as stored; A8 black with alpha a:
// an alpha-only image has no colour, and the drawing code gives it the image recolour. Invalid for a row
// outside the image or a descriptor that is not open.
lv_result_t lv_image_decoder_read_row(const lv_image_decoder_dsc_t* dsc, int32_t y, lv_color32_t* row);

// Frees what the open took; a second close, or one after a failed open, does nothing.
void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc);
