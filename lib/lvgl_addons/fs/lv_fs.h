#pragma once
// Drive 'C' of the graphics layer: its files are the storage service's, so that a path such as
// "/ext/apps_assets/shared/fonts/vesk_regular_9.font" (no drive letter: the default drive) opens the file on
// the card. Each open file gets a 5120-byte read cache.

#include "lvgl.h"

// The driver record, registered by lv_storage_driver_init.
extern lv_fs_drv_t lv_storage_fs_driver;

// Opens the storage record for the driver's lifetime and registers the driver. Called once.
void lv_storage_driver_init(void);
