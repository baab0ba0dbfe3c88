#pragma once
// A drive 'C' of files in memory for the decoder's tests, with the faults a real card shows: reads that
// deliver fewer bytes than asked, a size that promises more than the file delivers, and failing reads.

#include "lvgl.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

struct ImageTestDrive {
    std::map<std::string, std::vector<uint8_t>> files;
    uint32_t max_read = UINT32_MAX; // no read delivers more than this
    uint32_t size_extra = 0;        // the size seen from the end is this much larger than the content
    bool read_fails = false;
    lv_fs_drv_t drv{};

    struct Open {
        const std::vector<uint8_t>* data;
        uint32_t position;
    };

    static ImageTestDrive* self(lv_fs_drv_t* drv) {
        return static_cast<ImageTestDrive*>(drv->user_data);
    }
    static void* open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t) {
        auto it = self(drv)->files.find(path);
        return it == self(drv)->files.end() ? nullptr : new Open{&it->second, 0};
    }
    static lv_fs_res_t close(lv_fs_drv_t*, void* file) {
        delete static_cast<Open*>(file);
        return LV_FS_RES_OK;
    }
    static lv_fs_res_t read(lv_fs_drv_t* drv, void* file, void* buf, uint32_t btr, uint32_t* br) {
        Open* f = static_cast<Open*>(file);
        *br = 0;
        if(self(drv)->read_fails) {
            return LV_FS_RES_HW_ERR;
        }
        const uint32_t size = (uint32_t)f->data->size();
        const uint32_t left = f->position < size ? size - f->position : 0;
        const uint32_t n = std::min({btr, left, self(drv)->max_read});
        memcpy(buf, f->data->data() + f->position, n);
        f->position += n;
        *br = n;
        return LV_FS_RES_OK;
    }
    static lv_fs_res_t seek(lv_fs_drv_t* drv, void* file, uint32_t pos, lv_fs_whence_t whence) {
        Open* f = static_cast<Open*>(file);
        const uint32_t size = (uint32_t)f->data->size() + self(drv)->size_extra;
        f->position = whence == LV_FS_SEEK_SET   ? pos
                      : whence == LV_FS_SEEK_CUR ? f->position + pos
                                                 : (pos <= size ? size - pos : 0);
        return LV_FS_RES_OK;
    }
    static lv_fs_res_t tell(lv_fs_drv_t*, void* file, uint32_t* pos) {
        *pos = static_cast<Open*>(file)->position;
        return LV_FS_RES_OK;
    }

    // Registers the drive as 'C' (the default drive) with a read cache of `cache_size` bytes.
    void register_as_default(uint32_t cache_size = 0) {
        lv_fs_init();
        lv_fs_drv_init(&drv);
        drv.letter = 'C';
        drv.cache_size = cache_size;
        drv.open_cb = open;
        drv.close_cb = close;
        drv.read_cb = read;
        drv.seek_cb = seek;
        drv.tell_cb = tell;
        drv.user_data = this;
        lv_fs_drv_register(&drv);
    }
};

// The 12 bytes of a header as a file holds them; `first` is the magic or, for the legacy layout, the format.
inline std::vector<uint8_t> image_header_bytes(uint8_t first, uint8_t cf, uint16_t flags, uint16_t w,
                                               uint16_t h, uint16_t stride) {
    return {first,
            cf,
            (uint8_t)flags,
            (uint8_t)(flags >> 8),
            (uint8_t)w,
            (uint8_t)(w >> 8),
            (uint8_t)h,
            (uint8_t)(h >> 8),
            (uint8_t)stride,
            (uint8_t)(stride >> 8),
            0,
            0};
}
