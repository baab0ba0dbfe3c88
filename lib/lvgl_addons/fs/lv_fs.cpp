#include "lv_fs.h"

#include "core/check.h"
#include "core/record.h"
#include "storage.h"

lv_fs_drv_t lv_storage_fs_driver;

namespace {

Storage* storage_of(lv_fs_drv_t* drv) {
    return static_cast<Storage*>(drv->user_data);
}

lv_fs_res_t result_of(bool ok) {
    return ok ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

void* fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(storage_of(drv));
    const FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if(!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

lv_fs_res_t fs_close(lv_fs_drv_t* drv, void* file_p) {
    LV_UNUSED(drv);
    File* file = static_cast<File*>(file_p);
    const bool ok = storage_file_close(file);
    storage_file_free(file);
    return result_of(ok);
}

// The count is what the caller checks: a short read is reported by it, not by the result.
lv_fs_res_t fs_read(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    LV_UNUSED(drv);
    *br = (uint32_t)storage_file_read(static_cast<File*>(file_p), buf, btr);
    return LV_FS_RES_OK;
}

lv_fs_res_t fs_write(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    LV_UNUSED(drv);
    *bw = (uint32_t)storage_file_write(static_cast<File*>(file_p), buf, btw);
    return LV_FS_RES_OK;
}

// From the end, `pos` counts back from the size; further back than the start is the start.
lv_fs_res_t fs_seek(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    LV_UNUSED(drv);
    File* file = static_cast<File*>(file_p);
    uint32_t target = 0;
    switch(whence) {
        case LV_FS_SEEK_SET:
            target = pos;
            break;
        case LV_FS_SEEK_CUR:
            target = (uint32_t)storage_file_tell(file) + pos;
            break;
        case LV_FS_SEEK_END: {
            const uint64_t size = storage_file_size(file);
            target = pos <= size ? (uint32_t)(size - pos) : 0;
            break;
        }
    }
    return result_of(storage_file_seek(file, target, true));
}

lv_fs_res_t fs_tell(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p) {
    LV_UNUSED(drv);
    *pos_p = (uint32_t)storage_file_tell(static_cast<File*>(file_p));
    return LV_FS_RES_OK;
}

void* fs_dir_open(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc(storage_of(drv));
    if(!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

lv_fs_res_t fs_dir_read(lv_fs_drv_t* drv, void* rddir_p, char* fn, uint32_t fn_len) {
    LV_UNUSED(drv);
    const uint16_t length = fn_len > UINT16_MAX ? UINT16_MAX : (uint16_t)fn_len;
    return result_of(storage_dir_read(static_cast<File*>(rddir_p), nullptr, fn, length));
}

lv_fs_res_t fs_dir_close(lv_fs_drv_t* drv, void* rddir_p) {
    LV_UNUSED(drv);
    File* dir = static_cast<File*>(rddir_p);
    const bool ok = storage_dir_close(dir);
    storage_file_free(dir);
    return result_of(ok);
}

} // namespace

void lv_storage_driver_init(void) {
    lv_fs_drv_t* drv = &lv_storage_fs_driver;
    lv_fs_drv_init(drv);
    drv->letter = 'C';
    drv->cache_size = 5120;
    drv->open_cb = fs_open;
    drv->close_cb = fs_close;
    drv->read_cb = fs_read;
    drv->write_cb = fs_write;
    drv->seek_cb = fs_seek;
    drv->tell_cb = fs_tell;
    drv->dir_open_cb = fs_dir_open;
    drv->dir_read_cb = fs_dir_read;
    drv->dir_close_cb = fs_dir_close;
    drv->user_data = zeli_record_open(RECORD_STORAGE);
    lv_fs_drv_register(drv);
}
