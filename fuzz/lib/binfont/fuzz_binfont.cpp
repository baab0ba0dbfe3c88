// Fuzz harness of the binary font loader: any bytes as a font file on a drive in memory. The load may
// fail, but neither it nor any glyph's lookup, kerning or bitmap of a font it accepts reads or writes out of
// bounds or asks for an allocation of 0 bytes or more than the heap holds (either would stop the system),
// and destroying the font frees everything.
//
// The graphics layer's allocations go to the host's allocator here (this file defines lv_malloc and its
// kin instead of the layer's lv_mem.cpp), so that the address sanitizer sees every block's bounds.

#include "core/memmgr.h"
#include "lvgl.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace {

long live_blocks = 0;

} // namespace

void* lv_malloc(size_t size) {
    if(size == 0 || size > MEMMGR_HEAP_SIZE) {
        abort();
    }
    live_blocks++;
    return calloc(1, size);
}
void* lv_malloc_zeroed(size_t size) {
    return lv_malloc(size);
}
void* lv_realloc(void* pointer, size_t size) {
    if(size == 0 || size > MEMMGR_HEAP_SIZE) {
        abort();
    }
    live_blocks += pointer ? 0 : 1;
    return realloc(pointer, size);
}
void lv_free(void* pointer) {
    live_blocks -= pointer ? 1 : 0;
    free(pointer);
}
char* lv_strdup(const char* text) {
    char* copy = static_cast<char*>(lv_malloc(strlen(text) + 1));
    strcpy(copy, text);
    return copy;
}
void lv_memcpy(void* destination, const void* source, size_t size) {
    memcpy(destination, source, size);
}
void lv_memset(void* destination, int value, size_t size) {
    memset(destination, value, size);
}
void lv_memzero(void* destination, size_t size) {
    memset(destination, 0, size);
}
size_t lv_strlen(const char* text) {
    return strlen(text);
}
int lv_strcmp(const char* a, const char* b) {
    return strcmp(a, b);
}

namespace {

struct MemFile {
    const uint8_t* data;
    uint32_t size;
    uint32_t pos;
};
MemFile current;

void* mem_open(lv_fs_drv_t*, const char*, lv_fs_mode_t) {
    current.pos = 0;
    return &current;
}
lv_fs_res_t mem_close(lv_fs_drv_t*, void*) {
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_read(lv_fs_drv_t*, void*, void* buf, uint32_t btr, uint32_t* br) {
    const uint32_t n = current.pos >= current.size ? 0 : std::min(btr, current.size - current.pos);
    memcpy(buf, current.data + current.pos, n);
    current.pos += n;
    *br = n;
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_seek(lv_fs_drv_t*, void*, uint32_t pos, lv_fs_whence_t whence) {
    const uint64_t base = whence == LV_FS_SEEK_SET   ? 0
                          : whence == LV_FS_SEEK_CUR ? current.pos
                                                     : current.size;
    const int64_t target = whence == LV_FS_SEEK_END ? (int64_t)base - pos : (int64_t)(base + pos);
    if(target < 0 || target > (int64_t)current.size) {
        return LV_FS_RES_INV_PARAM;
    }
    current.pos = (uint32_t)target;
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_tell(lv_fs_drv_t*, void*, uint32_t* pos) {
    *pos = current.pos;
    return LV_FS_RES_OK;
}

lv_fs_drv_t drive;

void setup() {
    memmgr_free(memmgr_malloc(1)); // the heap sets itself up once
    lv_fs_init();
    lv_fs_drv_init(&drive);
    drive.letter = 'M';
    drive.open_cb = mem_open;
    drive.close_cb = mem_close;
    drive.read_cb = mem_read;
    drive.seek_cb = mem_seek;
    drive.tell_cb = mem_tell;
    lv_fs_drv_register(&drive);
}

// Letters worth asking for: the low planes in full and a few beyond.
void exercise(const lv_font_t* font) {
    std::vector<uint8_t> bitmap;
    for(uint32_t letter = 0; letter < 0x800; letter++) {
        lv_font_glyph_dsc_t dsc;
        if(!lv_font_get_glyph_dsc(font, &dsc, letter, letter + 1)) {
            continue;
        }
        (void)lv_font_get_glyph_width(font, letter, 'A');
        (void)lv_font_get_glyph_width(font, 'A', letter);
        const size_t area = (size_t)dsc.box_w * dsc.box_h;
        if(area == 0 || area > (1u << 22)) {
            continue;
        }
        bitmap.assign(area, 0);
        (void)lv_font_get_glyph_bitmap(&dsc, bitmap.data());
    }
    for(uint32_t letter : {0x20ACu, 0xFFFFu, 0x1F600u, 0x10FFFFu}) {
        lv_font_glyph_dsc_t dsc;
        (void)lv_font_get_glyph_dsc(font, &dsc, letter, 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (setup(), true);
    (void)ready;
    if(size > 1u << 20) {
        return 0;
    }
    current = {data, (uint32_t)size, 0};
    const long blocks_before = live_blocks;
    lv_font_t* font = lv_binfont_create("M:font");
    if(font) {
        exercise(font);
        lv_binfont_destroy(font);
    }
    if(live_blocks != blocks_before) {
        abort();
    }
    return 0;
}
