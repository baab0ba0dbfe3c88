// The binary font file: records of (size: uint32, tag: 4 characters, content), all numbers little-endian:
// "head" first, then "cmap", "loca", "glyf" and an optional "kern"; records with other tags are skipped.
// Nothing in the file is trusted: every count and offset is checked against the record that holds it and
// the records against the file, in 64-bit arithmetic, before it is used.

#include "lv_binfont_loader.h"

#include "../misc/lv_fs.h"
#include "../misc/lv_log.h"
#include "../stdlib/lv_mem.h"
#include "lv_binfont_parse.h"

#include "core/memmgr.h"

namespace {

// An allocation the heap cannot give would stop the system: a size the file asks for that is larger than
// the free heap (less a reserve for everything else) fails the load instead.
constexpr size_t heap_reserve = 16 * 1024;

void* checked_alloc(uint64_t size) {
    const size_t free_size = xPortGetFreeHeapSize();
    if(size == 0 || free_size < heap_reserve || size > free_size - heap_reserve) {
        return nullptr;
    }
    return lv_malloc((size_t)size);
}

bool read_exact(lv_fs_file_t* file, void* buf, uint32_t size) {
    uint32_t got = 0;
    return lv_fs_read(file, buf, size, &got) == LV_FS_RES_OK && got == size;
}

uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Reads every record of the file into `records`: the first must be "head"; a known tag twice fails.
bool read_records(lv_fs_file_t* file, uint32_t file_size, BinfontRecords* records) {
    uint32_t offset = 0;
    bool first = true;
    while(offset < file_size) {
        if(file_size - offset < 8) {
            LV_LOG_WARN("record header cut at %u", (unsigned)offset);
            return false;
        }
        uint8_t header[8];
        if(lv_fs_seek(file, offset, LV_FS_SEEK_SET) != LV_FS_RES_OK || !read_exact(file, header, 8)) {
            LV_LOG_WARN("cannot read the record at %u", (unsigned)offset);
            return false;
        }
        const uint32_t size = le32(header);
        if(size < 8 || size > file_size - offset) {
            LV_LOG_WARN("record at %u: size %u outside the file", (unsigned)offset, (unsigned)size);
            return false;
        }
        BinfontRecord* slot = binfont_record_slot(records, header + 4);
        if(first && slot != &records->head) {
            LV_LOG_WARN("the file does not start with a head record");
            return false;
        }
        first = false;
        if(slot) {
            if(slot->data) {
                LV_LOG_WARN("record %.4s twice", (const char*)(header + 4));
                return false;
            }
            slot->data = static_cast<uint8_t*>(checked_alloc(size));
            if(!slot->data) {
                LV_LOG_WARN("no memory for a record of %u bytes", (unsigned)size);
                return false;
            }
            slot->size = size;
            lv_memcpy(slot->data, header, 8);
            if(size > 8 && !read_exact(file, slot->data + 8, size - 8)) {
                LV_LOG_WARN("record %.4s cut short", (const char*)(header + 4));
                return false;
            }
        }
        offset += size;
    }
    return true;
}

} // namespace

lv_font_t* lv_binfont_create(const char* path) {
    lv_fs_file_t file;
    if(lv_fs_open(&file, path, LV_FS_MODE_RD) != LV_FS_RES_OK) {
        LV_LOG_WARN("cannot open %s", path);
        return nullptr;
    }
    uint32_t file_size = 0;
    const bool sized =
        lv_fs_seek(&file, 0, LV_FS_SEEK_END) == LV_FS_RES_OK && lv_fs_tell(&file, &file_size) == LV_FS_RES_OK;
    BinfontRecords records = {};
    const bool read = sized && read_records(&file, file_size, &records);
    lv_fs_close(&file);
    lv_font_t* font = read ? binfont_build(&records, checked_alloc) : nullptr;
    binfont_records_free(&records);
    if(!font) {
        LV_LOG_WARN("%s is not a usable font", path);
    }
    return font;
}

void lv_binfont_destroy(lv_font_t* font) {
    binfont_free(font);
}
