/*
 * Writes a block to a flash page, compares a block with what a page holds, and tests an address
 * against the usable flash range. Pages are given by number and turned into an address as base
 * plus number times page size. The three functions keep no state between calls and report only
 * true or false, with details going to the log.
 */
#include "update_task_flash.h"

#include "core/log.h"
#include "zeli_hal_flash.h"

#include <cstring>

#define TAG "UpdExecTask"

bool update_task_flash_program_page(uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len) {
    // The address serves only the log here; the programming call takes the page number. With pages
    // of 4096 bytes, page 3 would start at base + 12288.
    const size_t address = zeli_hal_flash_get_base() + (size_t)i_page * zeli_hal_flash_get_page_size();
    ZELI_LOG_D(TAG, "Programming flash page %u at address 0x%08X with update block of length %u", i_page,
               (unsigned)address, update_block_len);
    // Every attempt passes the same whole block, and the first success ends the loop; false means
    // that all attempts were used up.
    for(int attempt = 1; attempt <= UPDATE_TASK_FLASH_PAGE_ATTEMPTS; attempt++) {
        if(zeli_hal_flash_program_page(i_page, update_block, update_block_len)) {
            return true;
        }
        ZELI_LOG_W(TAG, "Flash page %u: programming attempt %d/%d failed", i_page, attempt,
                   UPDATE_TASK_FLASH_PAGE_ATTEMPTS);
    }
    ZELI_LOG_E(TAG, "Flash page %u could not be programmed", i_page);
    return false;
}

bool update_task_compare_flash(uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len) {
    const size_t address = zeli_hal_flash_get_base() + (size_t)i_page * zeli_hal_flash_get_page_size();
    ZELI_LOG_D(TAG, "Comparing flash page %u at address 0x%08X with update block of length %u", i_page,
               (unsigned)address, update_block_len);
    // Compares only the block's own length, so the rest of the page is not looked at, and a length
    // of 0 counts as equal.
    return memcmp(zeli_hal_flash_get_memory(address, update_block_len), update_block, update_block_len) == 0;
}

bool check_address_boundaries(size_t address) {
    const size_t base = zeli_hal_flash_get_base();
    const size_t end = zeli_hal_flash_get_free_end_address();
    ZELI_LOG_D(TAG, "Checking address 0x%08X against boundaries: 0x%08X - 0x%08X", (unsigned)address,
               (unsigned)base, (unsigned)end);
    // The base itself is accepted and the end address is refused. Only this one address is tested,
    // not the length of a block that starts there.
    return address >= base && address < end;
}
