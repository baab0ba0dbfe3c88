#pragma once
// The internal flash: geometry, page erase and page programming through the flash controller, the view of
// the flash on the bus, and the option-byte check of the board start-up.
//
// Erase and programming run inside a critical section, polling the controller with the CPU held: no other
// thread runs meanwhile (a page erase takes about 1.5 ms, a full page of bursts about 22 ms; a wait gives
// up after 1 s, an erase after 3 s). The controller is unlocked only inside those sections.
//
// A controller fault (a wait that times out, an error flag) is not a crash: the operation stops, the
// controller is left locked with its error flags cleared, one error line is logged under "ZeliHalFlash"
// with the step that failed, and the call returns false, so that the caller can erase and program the
// page again or give up cleanly. Misuse (a page outside the flash, no data, a length outside 1..8192) is a
// broken invariant.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define ZELI_HAL_FLASH_BASE 0x08000000u
#define ZELI_HAL_FLASH_PAGE_SIZE 8192u

// Board start-up: when bit 28 of the option register is set, clears it and reloads the option bytes,
// which restarts the chip. A timeout or an option error stops the system.
void zeli_hal_flash_init(void);

size_t zeli_hal_flash_get_base(void);
size_t zeli_hal_flash_get_page_size(void);
// From the flash-size register: the KiB count in whole 16 KiB units, 4 MiB when it reads 0 or 0xFFFF.
size_t zeli_hal_flash_get_size(void);
// The base plus the flash size: the whole flash is free while this image runs from SRAM.
size_t zeli_hal_flash_get_free_end_address(void);
// Flash size / page size (512 for 4 MiB); the banks hold half of them each.
uint16_t zeli_hal_flash_get_page_count(void);
uint16_t zeli_hal_flash_get_pages_per_bank(void);
// (address - base) / page size, or -1 below the base or at or above the end of the flash.
int16_t zeli_hal_flash_get_page_number(size_t address);

// Erases one page (pages at or above the pages-per-bank count are in the second bank).
bool zeli_hal_flash_erase(uint8_t page);
// Erases the page, then programs `length` bytes from its start: whole bursts of 128 bytes, then the rest
// as quad-words, the last padded with 0xFF. Afterwards the page holds the data followed by erased bytes
// and the instruction cache has been invalidated.
bool zeli_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length);

// The flash contents at `address` as a load on the bus sees them; `size` bytes from there must lie inside
// the flash.
const uint8_t* zeli_hal_flash_get_memory(size_t address, size_t size);
