#pragma once
// The page tasks of the firmware stages: programming a page from a block of the DFU file, comparing a page
// with it, and the rule for which addresses the update may touch.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// Attempts at one page before its stage fails: a controller fault erases and programs the page again.
#define UPDATE_TASK_FLASH_PAGE_ATTEMPTS 3

// Erases the page and programs the block from its start; false when the controller failed every attempt.
bool update_task_flash_program_page(uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len);
// Whether the page holds the block from its start.
bool update_task_compare_flash(uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len);
// The flash base <= address < the free end.
bool check_address_boundaries(size_t address);
