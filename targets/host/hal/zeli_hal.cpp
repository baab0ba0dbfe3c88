// Bring-up of the host board. Steps without a model on the host (clock tree, buses, DMA, pins, SPI, I2C,
// USB, audio) have nothing to set up; their order is kept so that the log reads as on the device.

#include "zeli_hal.h"

#include "core/log.h"
#include "zeli_hal_i2c.h"
#include "zeli_hal_flash.h"
#include "zeli_hal_nvm.h"
#include "zeli_hal_rtc.h"
#include "zeli_hal_sai.h"
#include "zeli_hal_sdmmc.h"
#include "zeli_hal_serial_control.h"
#include "zeli_hal_version.h"

void zeli_hal_init_early(void) {
    // Processor core: cycle counter and debug monitor, prefetch and instruction cache.
    // Memory protection: the first 1 MiB faults on access; the backup SRAM region is set up.
    ZELI_LOG_I("MPU", "Initialization successful");
    ZELI_LOG_I("ZeliHalOs", "Init OK");
    zeli_hal_i2c_init_early();
    zeli_hal_rtc_init_early();
    zeli_hal_nvm_init_early();
    zeli_hal_version_init();
}

void zeli_hal_init(void) {
    zeli_hal_serial_control_init();
    zeli_hal_nvm_init();
    zeli_hal_sdmmc_init();
    zeli_hal_rtc_init();
    zeli_hal_i2c_init();
    zeli_hal_sai_init();
    zeli_hal_flash_init();
}

void zeli_hal_deinit_early(void) {}
