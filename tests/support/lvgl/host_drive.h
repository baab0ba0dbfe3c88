#pragma once
// A file drive of the graphics layer over the host's files, for tests: drive 'C' (the default
// one), paths are host paths. It can cut reads short while still reporting success, as a careless driver
// does.

#include "lvgl.h"

#include <stdint.h>

// Registers the drive (after lv_fs_init). Reads of bytes at or after `short_from` give fewer bytes than
// asked (with LV_FS_RES_OK); UINT32_MAX: never.
void host_drive_register(uint32_t short_from = UINT32_MAX);
