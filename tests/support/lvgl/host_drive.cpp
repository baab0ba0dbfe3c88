#include "host_drive.h"

#include <stdio.h>

namespace {

lv_fs_drv_t drive;
uint32_t short_reads_from = UINT32_MAX;

void* host_open(lv_fs_drv_t*, const char* path, lv_fs_mode_t mode) {
    return fopen(path, mode == LV_FS_MODE_WR ? "wb" : "rb");
}
lv_fs_res_t host_close(lv_fs_drv_t*, void* file) {
    fclose(static_cast<FILE*>(file));
    return LV_FS_RES_OK;
}
lv_fs_res_t host_read(lv_fs_drv_t*, void* file, void* buf, uint32_t btr, uint32_t* br) {
    const long at = ftell(static_cast<FILE*>(file));
    if(at >= 0 && (uint64_t)at + btr > short_reads_from && btr > 0) {
        const uint32_t allowed = (uint32_t)at >= short_reads_from ? 0 : short_reads_from - (uint32_t)at;
        btr = allowed < btr ? allowed : btr - 1;
    }
    *br = (uint32_t)fread(buf, 1, btr, static_cast<FILE*>(file));
    return LV_FS_RES_OK;
}
lv_fs_res_t host_seek(lv_fs_drv_t*, void* file, uint32_t pos, lv_fs_whence_t whence) {
    const int origin = whence == LV_FS_SEEK_SET ? SEEK_SET : whence == LV_FS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    return fseek(static_cast<FILE*>(file), whence == LV_FS_SEEK_END ? -(long)pos : (long)pos, origin) == 0
               ? LV_FS_RES_OK
               : LV_FS_RES_UNKNOWN;
}
lv_fs_res_t host_tell(lv_fs_drv_t*, void* file, uint32_t* pos) {
    *pos = (uint32_t)ftell(static_cast<FILE*>(file));
    return LV_FS_RES_OK;
}

} // namespace

void host_drive_register(uint32_t short_from) {
    short_reads_from = short_from;
    lv_fs_drv_init(&drive);
    drive.letter = 'C';
    drive.open_cb = host_open;
    drive.close_cb = host_close;
    drive.read_cb = host_read;
    drive.seek_cb = host_seek;
    drive.tell_cb = host_tell;
    lv_fs_drv_register(&drive);
}
