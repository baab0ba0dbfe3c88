#include "user_diskio.h"

#include "fatfs/diskio.h"

#include "zeli_hal_rtc.h"
#include "zeli_hal_sdmmc.h"

namespace {

DSTATUS user_initialize(void* context) {
    (void)context;
    return 0;
}

DSTATUS user_status(void* context) {
    (void)context;
    return zeli_hal_sd_alive() ? 0 : STA_NOINIT;
}

DRESULT user_read(void* context, BYTE* buff, LBA_t sector, UINT count) {
    (void)context;
    return zeli_hal_sdmmc_read_blocks(buff, sector, count, USER_DISKIO_TIMEOUT_MS) == ZeliHalSdErrorNone
               ? RES_OK
               : RES_ERROR;
}

DRESULT user_write(void* context, const BYTE* buff, LBA_t sector, UINT count) {
    (void)context;
    return zeli_hal_sdmmc_write_blocks(buff, sector, count, USER_DISKIO_TIMEOUT_MS) == ZeliHalSdErrorNone
               ? RES_OK
               : RES_ERROR;
}

DRESULT user_ioctl(void* context, BYTE cmd, void* buff) {
    (void)context;
    if(!zeli_hal_sd_alive()) {
        return RES_NOTRDY;
    }
    if(cmd == CTRL_SYNC) {
        return RES_OK;
    }
    if(cmd == CTRL_ZERO) {
        const LBA_t* range = static_cast<const LBA_t*>(buff);
        return zeli_hal_sdmmc_write_zeros((uint32_t)range[0], (uint32_t)range[1], USER_DISKIO_TIMEOUT_MS) ==
                       ZeliHalSdErrorNone
                   ? RES_OK
                   : RES_ERROR;
    }
    if(cmd != GET_SECTOR_COUNT && cmd != GET_SECTOR_SIZE && cmd != GET_BLOCK_SIZE) {
        return RES_PARERR;
    }
    ZeliHalSdInfo info;
    if(zeli_hal_sdmmc_get_card_info(&info) != ZeliHalSdErrorNone) {
        return RES_NOTRDY;
    }
    if(cmd == GET_SECTOR_COUNT) {
        *static_cast<LBA_t*>(buff) = info.block_count;
    } else if(cmd == GET_SECTOR_SIZE) {
        *static_cast<WORD*>(buff) = (WORD)info.block_size;
    } else {
        *static_cast<DWORD*>(buff) = info.block_size;
    }
    return RES_OK;
}

// Packed local time: bits 31-25 year from 1980, 24-21 month, 20-16 day, 15-11 hour, 10-5 minute,
// 4-0 seconds / 2.
DWORD rtc_clock() {
    ZeliHalRtcDateTime now;
    zeli_hal_rtc_get_datetime(&now);
    return ((DWORD)(now.year - 1980) << 25) | ((DWORD)now.month << 21) | ((DWORD)now.day << 16) |
           ((DWORD)now.hour << 11) | ((DWORD)now.minute << 5) | ((DWORD)now.second / 2);
}

} // namespace

const FatfsDiskDriver user_diskio_driver = {user_initialize, user_status, user_read, user_write, user_ioctl};

void user_diskio_set_clock(void) {
    fatfs_set_clock(rtc_clock);
}
