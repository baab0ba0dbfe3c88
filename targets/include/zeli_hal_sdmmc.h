#pragma once
// The SD/MMC host: card bring-up and block transfers. A transfer runs on the bus with the controller's
// DMA while the calling thread sleeps; the controller's interrupt wakes it when the last block is done.
// One thread at a time (the storage service's); calls from an interrupt are misuse.

#include <stdbool.h>
#include <stdint.h>

typedef enum {
    ZeliHalSdErrorNone = 0,
    ZeliHalSdErrorNoCard = 1,         // no card answered the identification
    ZeliHalSdErrorNotInitialised = 2, // no card brought up, or a transfer failed since
    ZeliHalSdErrorParameter = 3,      // no buffer, no blocks, or a range past the last block
    ZeliHalSdErrorTransfer = 4,       // the card reported an error or stopped answering
    ZeliHalSdErrorTimeout = 5,        // the transfer did not finish in time
} ZeliHalSdError;

typedef struct {
    uint32_t block_count;
    uint32_t block_size;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} ZeliHalSdInfo;

// Board bring-up of the host controller (clock, interrupt); no card is touched.
void zeli_hal_sdmmc_init(void);
// Detects and initialises the card, an eMMC first, then an SD card, ready for 4-bit high-speed transfers.
ZeliHalSdError zeli_hal_sdmmc_init_card(void);
// Reads or writes `count` 512-byte blocks from block `address`; any buffer alignment. Waits at most
// `timeout_ms` for the transfer. A failed transfer leaves the card not alive.
ZeliHalSdError zeli_hal_sdmmc_read_blocks(void* buffer, uint32_t address, uint32_t count,
                                          uint32_t timeout_ms);
ZeliHalSdError zeli_hal_sdmmc_write_blocks(const void* buffer, uint32_t address, uint32_t count,
                                           uint32_t timeout_ms);
// Writes zeros to `count` blocks from block `address` in one multi-block write: the data comes from one
// zeroed block that the controller's DMA sends again for every block (a linked list of nodes that all
// point at it), so no buffer of the whole size is needed. As a write of zeros otherwise.
ZeliHalSdError zeli_hal_sdmmc_write_zeros(uint32_t address, uint32_t count, uint32_t timeout_ms);
// Block count, block size and identity of the initialised card.
ZeliHalSdError zeli_hal_sdmmc_get_card_info(ZeliHalSdInfo* info);
// True while the card is initialised and no transfer has failed since.
bool zeli_hal_sd_alive(void);
