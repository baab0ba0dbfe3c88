#include "lv_image_file.h"

#include "../misc/lv_fs.h"
#include "../misc/lv_log.h"
#include "../stdlib/lv_mem.h"
#include "lv_image_header_check.h"

bool lv_image_file_name_accepted(const char* path) {
    const char* dot = nullptr;
    for(const char* p = path; *p; p++) {
        if(*p == '.') {
            dot = p;
        }
    }
    return dot && lv_strcmp(dot + 1, "image") == 0;
}

static bool read_exactly(lv_fs_file_t* file, void* buf, uint32_t count) {
    uint32_t got = 0;
    return lv_fs_read(file, buf, count, &got) == LV_FS_RES_OK && got == count;
}

static const char* file_size(lv_fs_file_t* file, uint32_t* size) {
    if(lv_fs_seek(file, 0, LV_FS_SEEK_END) != LV_FS_RES_OK || lv_fs_tell(file, size) != LV_FS_RES_OK) {
        return "cannot find the file's size";
    }
    return nullptr;
}

static const char* read_open(lv_fs_file_t* file, const char* path, lv_image_header_t* header,
                             uint8_t** data) {
    uint8_t bytes[LV_IMAGE_HEADER_SIZE];
    if(!read_exactly(file, bytes, sizeof(bytes))) {
        return "file shorter than an image header";
    }
    if(lv_image_header_parse(bytes, header)) {
        LV_LOG_WARN("legacy image layout, its first byte taken as the colour format: %s", path);
    }
    if(header->flags & LV_IMAGE_FLAGS_COMPRESSED) {
        uint8_t method[4];
        if(!read_exactly(file, method, sizeof(method))) {
            return "file shorter than its compression header";
        }
        return lv_image_compress_message(method[0]);
    }
    const char* why = lv_image_header_check(header);
    if(why) {
        return why;
    }
    uint32_t size = 0;
    why = file_size(file, &size);
    if(why) {
        return why;
    }
    const uint32_t data_bytes = lv_image_data_bytes(header);
    if(size < LV_IMAGE_HEADER_SIZE || size - LV_IMAGE_HEADER_SIZE < data_bytes) {
        return "file shorter than its header says";
    }
    if(data_bytes > LV_IMAGE_FILE_MAX_DATA_SIZE) {
        return "image too large to load";
    }
    if(!data) {
        return nullptr;
    }
    auto* buffer = static_cast<uint8_t*>(lv_malloc(data_bytes));
    if(lv_fs_seek(file, LV_IMAGE_HEADER_SIZE, LV_FS_SEEK_SET) != LV_FS_RES_OK ||
       !read_exactly(file, buffer, data_bytes)) {
        lv_free(buffer);
        return "short read of the image data";
    }
    *data = buffer;
    return nullptr;
}

const char* lv_image_file_read(const char* path, lv_image_header_t* header, uint8_t** data) {
    if(!lv_image_file_name_accepted(path)) {
        return "not an .image file";
    }
    lv_fs_file_t file;
    if(lv_fs_open(&file, path, LV_FS_MODE_RD) != LV_FS_RES_OK) {
        return "cannot open the file";
    }
    const char* why = read_open(&file, path, header, data);
    lv_fs_close(&file);
    return why;
}
