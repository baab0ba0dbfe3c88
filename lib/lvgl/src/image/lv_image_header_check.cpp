#include "lv_image_header_check.h"

// Takes the header's field as it is: a value outside the enumeration may not be cast to it.
static bool supported(uint32_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_AL88:
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_A8:
            return true;
        default:
            return false;
    }
}

uint32_t lv_image_row_bytes(lv_color_format_t cf, uint32_t w) {
    return (w * lv_color_format_get_bpp(cf) + 7u) / 8u;
}

uint32_t lv_image_palette_bytes(lv_color_format_t cf) {
    return LV_COLOR_FORMAT_IS_INDEXED(cf) ? 4u << lv_color_format_get_bpp(cf) : 0u;
}

uint32_t lv_image_data_bytes(const lv_image_header_t* header) {
    return lv_image_palette_bytes((lv_color_format_t)header->cf) + (uint32_t)header->stride * header->h;
}

static uint16_t u16_at(const uint8_t* bytes) {
    return (uint16_t)(bytes[0] | bytes[1] << 8);
}

bool lv_image_header_parse(const uint8_t bytes[LV_IMAGE_HEADER_SIZE], lv_image_header_t* header) {
    const bool legacy = bytes[0] != LV_IMAGE_HEADER_MAGIC;
    header->magic = LV_IMAGE_HEADER_MAGIC;
    header->cf = legacy ? bytes[0] : bytes[1];
    header->flags = u16_at(bytes + 2);
    header->w = u16_at(bytes + 4);
    header->h = u16_at(bytes + 6);
    header->stride = u16_at(bytes + 8);
    header->reserved_2 = u16_at(bytes + 10);
    return legacy;
}

const char* lv_image_header_check(lv_image_header_t* header) {
    if(!supported(header->cf)) {
        return "unknown colour format";
    }
    const lv_color_format_t cf = (lv_color_format_t)header->cf;
    if(header->w == 0 || header->h == 0 || header->w > LV_IMAGE_MAX_SIZE || header->h > LV_IMAGE_MAX_SIZE) {
        return "size out of bounds";
    }
    const uint32_t row = lv_image_row_bytes(cf, header->w);
    if(header->stride == 0) {
        header->stride = row;
    }
    if(header->stride < row) {
        return "stride shorter than a row";
    }
    if(header->flags & LV_IMAGE_FLAGS_PREMULTIPLIED) {
        return "premultiplied alpha is not supported";
    }
    return nullptr;
}

const char* lv_image_compress_message(uint32_t method_word) {
    switch(method_word & 0xFu) {
        case LV_IMAGE_COMPRESS_RLE:
            return "RLE decompress is not enabled";
        case LV_IMAGE_COMPRESS_LZ4:
            return "LZ4 decompress is not enabled";
        case LV_IMAGE_COMPRESS_NONE:
            return "compressed image without a compression method";
        default:
            return "unknown compression method";
    }
}
