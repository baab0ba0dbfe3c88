#include "lv_fs.h"

#include "../stdlib/lv_mem.h"

#include <algorithm>

// A window of the file read ahead: bytes [start, end) of the file, and where the caller is.
struct lv_fs_file_cache_t {
    uint32_t start;
    uint32_t end;
    uint32_t position;
    uint8_t* buffer;
};

static lv_fs_drv_t* drivers['Z' - 'A' + 1];

static int driver_index(char letter) {
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

void lv_fs_init(void) {
    for(lv_fs_drv_t*& drv : drivers) {
        drv = nullptr;
    }
}

void lv_fs_drv_init(lv_fs_drv_t* drv) {
    lv_memzero(drv, sizeof(*drv));
}

void lv_fs_drv_register(lv_fs_drv_t* drv) {
    const int index = driver_index(drv->letter);
    if(index >= 0) {
        drivers[index] = drv;
    }
}

lv_fs_drv_t* lv_fs_get_drv(char letter) {
    const int index = driver_index(letter);
    return index >= 0 ? drivers[index] : nullptr;
}

// The driver and the path it gets: "X:rest" names drive X; anything else goes whole to the default drive.
static lv_fs_drv_t* resolve(const char* path, const char** rest) {
    if(driver_index(path[0]) >= 0 && path[1] == ':') {
        *rest = path + 2;
        return lv_fs_get_drv(path[0]);
    }
    *rest = path;
    return lv_fs_get_drv(LV_FS_DEFAULT_DRIVER_LETTER);
}

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    file_p->cache = nullptr;
    if(!path) {
        return LV_FS_RES_INV_PARAM;
    }
    const char* rest = nullptr;
    lv_fs_drv_t* drv = resolve(path, &rest);
    if(!drv) {
        return LV_FS_RES_NOT_EX;
    }
    if(drv->ready_cb && !drv->ready_cb(drv)) {
        return LV_FS_RES_HW_ERR;
    }
    if(!drv->open_cb) {
        return LV_FS_RES_NOT_IMP;
    }
    void* file_d = drv->open_cb(drv, rest, mode);
    if(!file_d) {
        return LV_FS_RES_UNKNOWN;
    }
    file_p->file_d = file_d;
    file_p->drv = drv;
    if(drv->cache_size > 0 && mode == LV_FS_MODE_RD) {
        auto* cache = static_cast<lv_fs_file_cache_t*>(lv_malloc_zeroed(sizeof(lv_fs_file_cache_t)));
        cache->buffer = static_cast<uint8_t*>(lv_malloc(drv->cache_size));
        file_p->cache = cache;
    }
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
    if(!file_p->drv) {
        return LV_FS_RES_INV_PARAM;
    }
    const lv_fs_res_t res =
        file_p->drv->close_cb ? file_p->drv->close_cb(file_p->drv, file_p->file_d) : LV_FS_RES_NOT_IMP;
    if(file_p->cache) {
        lv_free(file_p->cache->buffer);
        lv_free(file_p->cache);
    }
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    file_p->cache = nullptr;
    return res;
}

static lv_fs_res_t read_at(lv_fs_file_t* file_p, uint32_t position, void* buf, uint32_t btr, uint32_t* br) {
    lv_fs_drv_t* drv = file_p->drv;
    lv_fs_res_t res = drv->seek_cb(drv, file_p->file_d, position, LV_FS_SEEK_SET);
    if(res != LV_FS_RES_OK) {
        return res;
    }
    return drv->read_cb(drv, file_p->file_d, buf, btr, br);
}

// Reads through the cache: what the window holds is copied, a request at least as large as the cache goes
// straight to the driver, anything else refills the window from the caller's position.
static lv_fs_res_t read_cached(lv_fs_file_t* file_p, uint8_t* out, uint32_t btr, uint32_t* total) {
    lv_fs_file_cache_t* cache = file_p->cache;
    const uint32_t cache_size = file_p->drv->cache_size;
    *total = 0;
    while(btr > 0) {
        if(cache->position >= cache->start && cache->position < cache->end) {
            const uint32_t n = std::min(cache->end - cache->position, btr);
            lv_memcpy(out, cache->buffer + (cache->position - cache->start), n);
            out += n;
            btr -= n;
            *total += n;
            cache->position += n;
            continue;
        }
        uint32_t got = 0;
        if(btr >= cache_size) {
            const lv_fs_res_t res = read_at(file_p, cache->position, out, btr, &got);
            if(res != LV_FS_RES_OK) {
                return res;
            }
            *total += std::min(got, btr);
            cache->position += std::min(got, btr);
            return LV_FS_RES_OK;
        }
        const lv_fs_res_t res = read_at(file_p, cache->position, cache->buffer, cache_size, &got);
        if(res != LV_FS_RES_OK) {
            return res;
        }
        cache->start = cache->position;
        cache->end = cache->position + std::min(got, cache_size);
        if(cache->end == cache->start) {
            return LV_FS_RES_OK; // the end of the file
        }
    }
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
    uint32_t got = 0;
    lv_fs_res_t res = LV_FS_RES_INV_PARAM;
    if(file_p->drv && buf) {
        if(!file_p->drv->read_cb || (file_p->cache && !file_p->drv->seek_cb)) {
            res = LV_FS_RES_NOT_IMP;
        } else if(file_p->cache) {
            res = read_cached(file_p, static_cast<uint8_t*>(buf), btr, &got);
        } else {
            res = file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, &got);
            got = std::min(got, btr);
        }
    }
    if(br) {
        *br = got;
    }
    return res;
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    if(bw) {
        *bw = 0;
    }
    if(!file_p->drv || !buf) {
        return LV_FS_RES_INV_PARAM;
    }
    if(!file_p->drv->write_cb) {
        return LV_FS_RES_NOT_IMP;
    }
    uint32_t written = 0;
    const lv_fs_res_t res = file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, &written);
    if(bw) {
        *bw = written;
    }
    return res;
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
    lv_fs_drv_t* drv = file_p->drv;
    if(!drv) {
        return LV_FS_RES_INV_PARAM;
    }
    if(!drv->seek_cb) {
        return LV_FS_RES_NOT_IMP;
    }
    if(!file_p->cache) {
        return drv->seek_cb(drv, file_p->file_d, pos, whence);
    }
    // With a cache the position is ours; the driver's is set again before each read it does.
    lv_fs_file_cache_t* cache = file_p->cache;
    switch(whence) {
        case LV_FS_SEEK_SET:
            cache->position = pos;
            return LV_FS_RES_OK;
        case LV_FS_SEEK_CUR:
            cache->position += pos;
            return LV_FS_RES_OK;
        case LV_FS_SEEK_END: {
            if(!drv->tell_cb) {
                return LV_FS_RES_NOT_IMP;
            }
            lv_fs_res_t res = drv->seek_cb(drv, file_p->file_d, pos, LV_FS_SEEK_END);
            uint32_t absolute = 0;
            if(res == LV_FS_RES_OK) {
                res = drv->tell_cb(drv, file_p->file_d, &absolute);
            }
            if(res == LV_FS_RES_OK) {
                cache->position = absolute;
            }
            return res;
        }
    }
    return LV_FS_RES_INV_PARAM;
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
    *pos = 0;
    if(!file_p->drv) {
        return LV_FS_RES_INV_PARAM;
    }
    if(file_p->cache) {
        *pos = file_p->cache->position;
        return LV_FS_RES_OK;
    }
    if(!file_p->drv->tell_cb) {
        return LV_FS_RES_NOT_IMP;
    }
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path) {
    rddir_p->dir_d = nullptr;
    rddir_p->drv = nullptr;
    if(!path) {
        return LV_FS_RES_INV_PARAM;
    }
    const char* rest = nullptr;
    lv_fs_drv_t* drv = resolve(path, &rest);
    if(!drv) {
        return LV_FS_RES_NOT_EX;
    }
    if(!drv->dir_open_cb) {
        return LV_FS_RES_NOT_IMP;
    }
    void* dir_d = drv->dir_open_cb(drv, rest);
    if(!dir_d) {
        return LV_FS_RES_UNKNOWN;
    }
    rddir_p->dir_d = dir_d;
    rddir_p->drv = drv;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len) {
    if(fn && fn_len > 0) {
        fn[0] = '\0';
    }
    if(!rddir_p->drv || !fn || fn_len == 0) {
        return LV_FS_RES_INV_PARAM;
    }
    if(!rddir_p->drv->dir_read_cb) {
        return LV_FS_RES_NOT_IMP;
    }
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p) {
    if(!rddir_p->drv) {
        return LV_FS_RES_INV_PARAM;
    }
    const lv_fs_res_t res = rddir_p->drv->dir_close_cb
                                ? rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d)
                                : LV_FS_RES_NOT_IMP;
    rddir_p->dir_d = nullptr;
    rddir_p->drv = nullptr;
    return res;
}
