#pragma once
// What can go wrong with the card in the slot. A plan is a host setting: it stays in force for every run
// until it is replaced, while its counters (block transfers) start again at every power-on.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define SDCARD_FAULT_MAX_BLOCKS 16u

typedef struct {
    // The slot is empty, whatever the device folder holds.
    bool no_card;
    // The card leaves the slot at its N-th block transfer since power-on (reads and writes counted together,
    // the first is 1): the blocks of that transfer before it are done, that block and every later command
    // fail. 0: never.
    uint64_t remove_at_transfer;
    // The transfer that reaches the N-th block transfer never finishes: the blocks before it are done, no
    // completion comes, and the card answers nothing more until the next power-on. 0: never.
    uint64_t stall_at_transfer;
    // The N-th block written since power-on cuts the power (the first is 1): the blocks written before it
    // are on the card, that block is not, and the run ends as a power-off. 0: never.
    uint64_t power_cut_at_write;
    // Blocks whose read comes back with a data CRC error.
    uint32_t read_error_count;
    uint32_t read_error_blocks[SDCARD_FAULT_MAX_BLOCKS];
    // Blocks the card refuses to program (write error in its data response).
    uint32_t write_error_count;
    uint32_t write_error_blocks[SDCARD_FAULT_MAX_BLOCKS];
} SdcardFaultPlan;

// Adds one entry of a fault plan (an item of `--fault`) to `plan`:
//   "card-absent"            no card in the slot
//   "card-removed=N"         removed at the N-th block transfer
//   "card-stall=N"           the transfer reaching the N-th block transfer never finishes
//   "card-power-cut=N"       the N-th block written cuts the power before it reaches the card
//   "card-read-error=B"      reading block B fails (up to 16 blocks)
//   "card-write-error=B"     writing block B fails (up to 16 blocks)
// Numbers are decimal or 0x-prefixed hexadecimal. Returns false, leaving `plan` unchanged, for an item that
// is not one of these, a malformed number, or a full block list.
bool sdcard_fault_plan_add(SdcardFaultPlan* plan, const char* item);

bool sdcard_fault_plan_is_read_error(const SdcardFaultPlan* plan, uint32_t block);
bool sdcard_fault_plan_is_write_error(const SdcardFaultPlan* plan, uint32_t block);
