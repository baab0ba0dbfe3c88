#pragma once
// The SD card in the slot, as the chip's SDMMC host sees it across the bus, on the virtual clock.
//
// The card's blocks are the file "card.img" of the device folder: a plain image, as `dd` would copy from a
// real card (partition table first), kept sparse on the host (zeros written over zeros are not stored).
// The capacity is the file's size in whole 512-byte blocks; without the file the slot is empty. Writes go
// to the file at once, so whatever a transfer wrote before a failure is on the card afterwards.
//
// Timing, from the SD physical layer in high-speed mode (50 MHz clock, four data lines: 25 MB/s of data):
// - identification at 400 kHz, from power-up to the card selected in 4-bit high-speed mode: 25 ms; an eMMC
//   probe or an empty slot costs one command time-out, 1 ms;
// - every command with its response: 104 clocks, 2.08 us; no response: 64 clocks more, then a time-out;
// - a block on the data lines: 1042 clocks (start bit, 1024 data clocks, CRC-16, end bit), 20.84 us;
// - read: 250 us access time before the first block, 2 us between blocks, a stop command after a
//   multi-block read;
// - write: 2 us for the CRC status after each block, then 500 us busy while the card programs what it
//   received (once per write command), and a stop command after a multi-block write.
// Each operation ends with the SDMMC interrupt (SDCARD_MODEL_IRQ) at the virtual time the bus would be
// free again; the completion callback runs in that interrupt.
//
// A transfer's data effect happens at its start (the caller is blocked until the completion anyway); a
// failing block and everything after it are neither read nor written.

#include "sdcard_fault.h"

#include <stdbool.h>
#include <stdint.h>

#define SDCARD_MODEL_FILE "card.img"
#define SDCARD_MODEL_BLOCK_SIZE 512u
// Exception number of the SDMMC1 global interrupt (interrupt line 78).
#define SDCARD_MODEL_IRQ (16 + 78)

typedef enum {
    SdcardResultOk = 0,
    SdcardResultNoResponse = 1, // no card answered (empty slot, card removed or hung)
    SdcardResultOutOfRange = 2, // the address range passes the last block, or no block asked for
    SdcardResultDataCrc = 3,    // a block arrived with a bad CRC
    SdcardResultWriteError = 4, // the card refused a block it was sent
} SdcardResult;

// The card's identification register (CID) and capacity (from its CSD).
typedef struct {
    uint8_t manufacturer_id;
    char oem_id[3];       // two characters
    char product_name[6]; // five characters
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month; // 1..12
    uint16_t manufacturing_year; // 2000..2255
} SdcardIdentity;

typedef struct {
    SdcardIdentity identity;
    uint32_t block_count;
    uint32_t block_size;
} SdcardCardInfo;

typedef struct {
    uint64_t commands;        // data transfers and identifications started
    uint64_t block_transfers; // blocks that went (or were meant to go) across the bus
    uint64_t blocks_read;
    uint64_t blocks_written;
    // Blocks read (written) for the first time since their window began (sdcard_model_begin_window):
    // what the work needed, each block once, however often it moved.
    uint64_t first_reads;
    uint64_t first_writes;
    uint64_t failures; // operations that ended with an error (a stalled one counts when it started)
    uint64_t busy_ns;  // virtual time the bus was busy
    bool removed;      // the card has left the slot during this power-on
    bool hung;         // a transfer stalled; the card answers nothing more
} SdcardModelStats;

typedef void (*SdcardModelDone)(SdcardResult result, void* context);

// A power-on: the slot holds what the image file holds (opened at the next access), and the counts and
// the faults of the plan start again.
void sdcard_model_power_on(void);

// Identification. `emmc` probes for an eMMC, which this slot never holds (no response); otherwise the SD
// sequence runs and fills `info` on success.
void sdcard_model_start_identify(bool emmc, SdcardCardInfo* info, SdcardModelDone done, void* context);
// Block transfers of `count` blocks from block `address`. Starting one while another is in progress is
// misuse and stops the host.
void sdcard_model_start_read(uint32_t address, uint32_t count, void* buffer, SdcardModelDone done,
                             void* context);
void sdcard_model_start_write(uint32_t address, uint32_t count, const void* buffer, SdcardModelDone done,
                              void* context);
// The host gives up on the operation in progress: its completion never comes.
void sdcard_model_abort(void);
bool sdcard_model_is_busy(void);

// Whether a card sits in the slot now (the card-detect switch).
bool sdcard_model_is_inserted(void);

// The identity the card reports; the default is a fixed test card. Kept across power-ons.
void sdcard_model_set_identity(const SdcardIdentity* identity);
void sdcard_model_get_identity(SdcardIdentity* identity);

// The fault plan (null: none). Kept across power-ons; its counters restart with each one.
void sdcard_model_set_fault_plan(const SdcardFaultPlan* plan);
void sdcard_model_get_fault_plan(SdcardFaultPlan* plan);

// Starts a new window for first_reads and first_writes: every block counts once more, at its next read
// and at its next write.
void sdcard_model_begin_window(void);

// What happened since the current power-on.
void sdcard_model_get_stats(SdcardModelStats* stats);

// Bus time of one successful transfer of `count` blocks (the timing above), for comparisons.
uint64_t sdcard_model_transfer_ns(bool write, uint32_t count);
