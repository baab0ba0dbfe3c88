#pragma once
// The 2 KiB battery-backed SRAM, kept in the device folder as "backup_sram.bin" and written through on
// every change. A missing file reads as all zeros: the state after a first start without a battery.

#include <stddef.h>

#define BACKUP_SRAM_SIZE 2048u
#define BACKUP_SRAM_FILE "backup_sram.bin"

// A power-on: the SRAM holds what its file holds (read at the next access).
void backup_sram_power_on(void);
// Copies `size` bytes at `offset`; a range outside the SRAM stops the host.
void backup_sram_read(size_t offset, void* data, size_t size);
// Changes `size` bytes at `offset` and writes the SRAM's file; a range outside the SRAM stops the host.
void backup_sram_write(size_t offset, const void* data, size_t size);
