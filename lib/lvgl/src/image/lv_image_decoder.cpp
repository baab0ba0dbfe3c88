#include "lv_image_decoder.h"

#include "../misc/lv_log.h"
#include "../stdlib/lv_mem.h"
#include "lv_image_file.h"
#include "lv_image_header_check.h"
#include "lv_image_pixels.h"

static_assert(sizeof(lv_image_header_t) == LV_IMAGE_HEADER_SIZE, "an image header is 12 bytes");

lv_image_src_t lv_image_src_get_type(const void* src) {
    if(!src) {
        return LV_IMAGE_SRC_UNKNOWN;
    }
    const uint8_t first = *static_cast<const uint8_t*>(src);
    if(first == LV_IMAGE_HEADER_MAGIC) {
        return LV_IMAGE_SRC_VARIABLE;
    }
    if(first >= 0x80) {
        return LV_IMAGE_SRC_SYMBOL;
    }
    return first >= 0x20 ? LV_IMAGE_SRC_FILE : LV_IMAGE_SRC_UNKNOWN;
}

// A descriptor passes the header rules, and its data holds the palette and every row. A compressed one
// carries an lv_image_compressed_t at `data` (`data_size` counting at least its first word), whose method
// names the library's text.
static const char* check_descriptor(const lv_image_dsc_t* image, lv_image_header_t* header) {
    *header = image->header;
    if(!image->data) {
        return "image descriptor without data";
    }
    if(header->flags & LV_IMAGE_FLAGS_COMPRESSED) {
        // The method is the low 4 bits of the first word, the first byte on these little-endian targets.
        if(image->data_size < sizeof(uint32_t)) {
            return "image descriptor shorter than its compression header";
        }
        return lv_image_compress_message(image->data[0]);
    }
    const char* why = lv_image_header_check(header);
    if(why) {
        return why;
    }
    if(image->data_size < lv_image_data_bytes(header)) {
        return "image descriptor shorter than its header says";
    }
    return nullptr;
}

// Checks `src` and, with `dsc`, also takes its pixels. Null when done, else why not.
static const char* examine(const void* src, lv_image_header_t* header, lv_image_decoder_dsc_t* dsc) {
    switch(lv_image_src_get_type(src)) {
        case LV_IMAGE_SRC_VARIABLE: {
            const auto* image = static_cast<const lv_image_dsc_t*>(src);
            const char* why = check_descriptor(image, header);
            if(!why && dsc) {
                dsc->palette = image->data;
                dsc->rows = image->data + lv_image_palette_bytes((lv_color_format_t)header->cf);
            }
            return why;
        }
        case LV_IMAGE_SRC_FILE: {
            const char* why =
                lv_image_file_read(static_cast<const char*>(src), header, dsc ? &dsc->file_data : nullptr);
            if(!why && dsc) {
                dsc->palette = dsc->file_data;
                dsc->rows = dsc->file_data + lv_image_palette_bytes((lv_color_format_t)header->cf);
            }
            return why;
        }
        case LV_IMAGE_SRC_SYMBOL:
            return "symbols are not images";
        case LV_IMAGE_SRC_UNKNOWN:
            break;
    }
    return "unknown image source";
}

lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header) {
    lv_image_header_t checked = {};
    const char* why = examine(src, &checked, nullptr);
    if(why) {
        LV_LOG_WARN("%s", why);
        return LV_RESULT_INVALID;
    }
    *header = checked;
    return LV_RESULT_OK;
}

lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t* dsc, const void* src) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->src = src;
    dsc->src_type = lv_image_src_get_type(src);
    const char* why = examine(src, &dsc->header, dsc);
    if(why) {
        // Nothing was allocated: a file's buffer is only handed over when the whole load succeeded.
        LV_LOG_WARN("%s", why);
        dsc->header = lv_image_header_t{};
        dsc->palette = nullptr;
        dsc->rows = nullptr;
        dsc->error_msg = why;
        return LV_RESULT_INVALID;
    }
    if(!LV_COLOR_FORMAT_IS_INDEXED(dsc->header.cf)) {
        dsc->palette = nullptr;
    }
    return LV_RESULT_OK;
}

lv_result_t lv_image_decoder_read_row(const lv_image_decoder_dsc_t* dsc, int32_t y, lv_color32_t* row) {
    if(!dsc->rows || y < 0 || y >= (int32_t)dsc->header.h) {
        return LV_RESULT_INVALID;
    }
    lv_image_pixels_to_argb8888((lv_color_format_t)dsc->header.cf,
                                dsc->rows + (uint32_t)y * dsc->header.stride, dsc->palette, dsc->header.w,
                                row);
    return LV_RESULT_OK;
}

void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc) {
    lv_free(dsc->file_data);
    dsc->file_data = nullptr;
    dsc->palette = nullptr;
    dsc->rows = nullptr;
}
