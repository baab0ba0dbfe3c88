// The SD/MMC host over the simulated card: each operation starts on the card model and the calling thread
// waits on a semaphore that the controller's interrupt releases.

#include "zeli_hal_sdmmc.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/semaphore.h"
#include "host_kernel.h"
#include "sdcard_model.h"

#include <cstring>
#include <vector>

namespace {

struct SdmmcHost {
    ZeliSemaphore* done = nullptr;
    SdcardResult result = SdcardResultOk;
    bool alive = false;
    SdcardCardInfo info{};
};

SdmmcHost host;

void on_done(SdcardResult result, void* context) {
    (void)context;
    host.result = result;
    zeli_semaphore_release(host.done);
}

void ensure_semaphore() {
    if(!host.done) {
        host.done = zeli_semaphore_alloc(1, 0);
    }
}

// Waits for the operation just started; a time-out gives up on it.
ZeliHalSdError wait_done(uint32_t timeout_ms) {
    if(zeli_semaphore_acquire(host.done, timeout_ms) != ZeliStatusOk) {
        sdcard_model_abort();
        // A completion that raced the time-out must not release the next operation early.
        zeli_semaphore_acquire(host.done, 0);
        return ZeliHalSdErrorTimeout;
    }
    return host.result == SdcardResultOk           ? ZeliHalSdErrorNone
           : host.result == SdcardResultOutOfRange ? ZeliHalSdErrorParameter
                                                   : ZeliHalSdErrorTransfer;
}

ZeliHalSdError check_transfer(const void* buffer, uint32_t address, uint32_t count) {
    zeli_check(!zeli_kernel_is_irq_or_masked());
    if(!host.alive) {
        return ZeliHalSdErrorNotInitialised;
    }
    if(!buffer || count == 0 || (uint64_t)address + count > host.info.block_count) {
        return ZeliHalSdErrorParameter;
    }
    ensure_semaphore();
    return ZeliHalSdErrorNone;
}

ZeliHalSdError end_transfer(ZeliHalSdError error) {
    if(error != ZeliHalSdErrorNone) {
        host.alive = false;
    }
    return error;
}

} // namespace

void zeli_hal_sdmmc_init(void) {
    host = SdmmcHost{};
    kern_irq_set_name(SDCARD_MODEL_IRQ, "SDMMC1");
}

ZeliHalSdError zeli_hal_sdmmc_init_card(void) {
    zeli_check(!zeli_kernel_is_irq_or_masked());
    ensure_semaphore();
    host.alive = false;
    SdcardCardInfo info{};
    // eMMC first (it answers CMD1), then the SD sequence.
    sdcard_model_start_identify(true, &info, on_done, nullptr);
    if(wait_done(100) == ZeliHalSdErrorNone) {
        host.info = info;
        host.alive = true;
        return ZeliHalSdErrorNone;
    }
    sdcard_model_start_identify(false, &info, on_done, nullptr);
    ZeliHalSdError error = wait_done(1000);
    if(error != ZeliHalSdErrorNone) {
        return ZeliHalSdErrorNoCard;
    }
    host.info = info;
    host.alive = true;
    return ZeliHalSdErrorNone;
}

ZeliHalSdError zeli_hal_sdmmc_read_blocks(void* buffer, uint32_t address, uint32_t count,
                                          uint32_t timeout_ms) {
    ZeliHalSdError error = check_transfer(buffer, address, count);
    if(error != ZeliHalSdErrorNone) {
        return error;
    }
    sdcard_model_start_read(address, count, buffer, on_done, nullptr);
    return end_transfer(wait_done(timeout_ms));
}

ZeliHalSdError zeli_hal_sdmmc_write_blocks(const void* buffer, uint32_t address, uint32_t count,
                                           uint32_t timeout_ms) {
    ZeliHalSdError error = check_transfer(buffer, address, count);
    if(error != ZeliHalSdErrorNone) {
        return error;
    }
    sdcard_model_start_write(address, count, buffer, on_done, nullptr);
    return end_transfer(wait_done(timeout_ms));
}

ZeliHalSdError zeli_hal_sdmmc_write_zeros(uint32_t address, uint32_t count, uint32_t timeout_ms) {
    // The card sees one multi-block write either way; the host just lays the zeros out in full, in a
    // buffer kept for the next call (a power cut may end the calling thread inside the write).
    static std::vector<uint8_t> zeros;
    if(zeros.size() < (size_t)count * SDCARD_MODEL_BLOCK_SIZE) {
        zeros.assign((size_t)count * SDCARD_MODEL_BLOCK_SIZE, 0);
    }
    ZeliHalSdError error = check_transfer(zeros.data(), address, count);
    if(error != ZeliHalSdErrorNone) {
        return error;
    }
    sdcard_model_start_write(address, count, zeros.data(), on_done, nullptr);
    return end_transfer(wait_done(timeout_ms));
}

ZeliHalSdError zeli_hal_sdmmc_get_card_info(ZeliHalSdInfo* info) {
    zeli_check(info);
    if(!host.alive) {
        return ZeliHalSdErrorNotInitialised;
    }
    memset(info, 0, sizeof(*info));
    const SdcardIdentity& id = host.info.identity;
    info->block_count = host.info.block_count;
    info->block_size = host.info.block_size;
    info->manufacturer_id = id.manufacturer_id;
    memcpy(info->oem_id, id.oem_id, sizeof(info->oem_id));
    info->oem_id[sizeof(info->oem_id) - 1] = 0;
    memcpy(info->product_name, id.product_name, sizeof(info->product_name));
    info->product_name[sizeof(info->product_name) - 1] = 0;
    info->product_revision_major = id.product_revision_major;
    info->product_revision_minor = id.product_revision_minor;
    info->product_serial_number = id.product_serial_number;
    info->manufacturing_month = id.manufacturing_month;
    info->manufacturing_year = id.manufacturing_year;
    return ZeliHalSdErrorNone;
}

bool zeli_hal_sd_alive(void) {
    return host.alive;
}
