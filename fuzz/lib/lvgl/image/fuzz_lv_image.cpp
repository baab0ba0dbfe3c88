// Fuzz harness of the image decoder: any bytes as a ".image" file (read with and without a read cache), and
// the same bytes as a descriptor (its header from the first 12 bytes, its data the rest). Sources may be
// refused, but the decoder never reads outside the file's or the descriptor's bytes, never writes past a row
// of the width it reports, never allocates from a size it has not checked (the heap stops the system), agrees
// with its own header query, and gives the heap back when closed.

#include "core/memmgr.h"
#include "lvgl.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace {

struct MemFile {
    const uint8_t* data;
    uint32_t size;
    uint32_t position;
};
MemFile input;

void* mem_open(lv_fs_drv_t*, const char*, lv_fs_mode_t) {
    input.position = 0;
    return &input;
}
lv_fs_res_t mem_close(lv_fs_drv_t*, void*) {
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_read(lv_fs_drv_t*, void*, void* buf, uint32_t btr, uint32_t* br) {
    const uint32_t n = input.position >= input.size ? 0 : std::min(btr, input.size - input.position);
    memcpy(buf, input.data + input.position, n);
    input.position += n;
    *br = n;
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_seek(lv_fs_drv_t*, void*, uint32_t pos, lv_fs_whence_t whence) {
    input.position = whence == LV_FS_SEEK_SET   ? pos
                     : whence == LV_FS_SEEK_CUR ? input.position + pos
                                                : (pos <= input.size ? input.size - pos : 0);
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_tell(lv_fs_drv_t*, void*, uint32_t* pos) {
    *pos = input.position;
    return LV_FS_RES_OK;
}

lv_fs_drv_t plain_drive;
lv_fs_drv_t cached_drive;

void register_drive(lv_fs_drv_t* drive, char letter, uint32_t cache_size) {
    lv_fs_drv_init(drive);
    drive->letter = letter;
    drive->cache_size = cache_size;
    drive->open_cb = mem_open;
    drive->close_cb = mem_close;
    drive->read_cb = mem_read;
    drive->seek_cb = mem_seek;
    drive->tell_cb = mem_tell;
    lv_fs_drv_register(drive);
}

// The same file on 'C' without a read cache and on 'D' with one smaller than many inputs.
void register_drives() {
    lv_fs_init();
    register_drive(&plain_drive, 'C', 0);
    register_drive(&cached_drive, 'D', 64);
}

// Opens `src`, reads every row into a buffer exactly as wide as the image says (the sanitizer sees a
// write past it), and closes it.
void decode(const void* src) {
    lv_image_header_t info = {};
    const lv_result_t info_result = lv_image_decoder_get_info(src, &info);
    lv_image_decoder_dsc_t dsc;
    const lv_result_t open_result = lv_image_decoder_open(&dsc, src);
    if(info_result != open_result) {
        abort(); // the header query and the open judge a source that does not change alike
    }
    if(open_result != LV_RESULT_OK) {
        return;
    }
    if(dsc.header.w == 0 || dsc.header.h == 0 || dsc.header.w > 2048 || dsc.header.h > 2048 ||
       dsc.header.stride != info.stride) {
        abort();
    }
    std::vector<lv_color32_t> row(dsc.header.w);
    for(int32_t y = 0; y < (int32_t)dsc.header.h; y++) {
        if(lv_image_decoder_read_row(&dsc, y, row.data()) != LV_RESULT_OK) {
            abort();
        }
    }
    lv_image_decoder_close(&dsc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready =
        (memmgr_free(memmgr_malloc(1)), register_drives(), true); // the heap sets itself up
    (void)ready;
    if(size > 1u << 20) {
        return 0;
    }
    const size_t free_before = xPortGetFreeHeapSize();
    input = {data, (uint32_t)size, 0};
    decode("/ext/fuzz.image");
    decode("D:/ext/fuzz.image");
    if(size >= LV_IMAGE_HEADER_SIZE) {
        // The rest in a buffer of its own, so that a read past the descriptor's data is seen.
        std::vector<uint8_t> rest(data + LV_IMAGE_HEADER_SIZE, data + size);
        lv_image_dsc_t image = {};
        memcpy(&image.header, data, LV_IMAGE_HEADER_SIZE);
        image.header.magic = LV_IMAGE_HEADER_MAGIC;
        image.data = rest.empty() ? nullptr : rest.data();
        image.data_size = (uint32_t)rest.size();
        decode(&image);
    }
    if(xPortGetFreeHeapSize() != free_before) {
        abort();
    }
    return 0;
}
