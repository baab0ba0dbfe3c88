#pragma once
// Channels of the chip's general-purpose DMA controller as the front display uses them, on the virtual
// clock:
// - memory to a serial port: once enabled, the channel feeds `length` bytes from `source` to the port, which
//   sends them at its own pace; the transfer-complete flag rises when the port has taken the last byte;
// - a linked list of one node that loops on itself, feeding one byte per update event of the scan timer to
//   a port, for ever; its transfer-complete flag rises at the end of each pass over the table.
// The transfer-complete interrupt, when enabled, runs as exception `irq` at the time the flag rises.

#include "spi_model.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define DMA_MODEL_CHANNELS 16

typedef void (*DmaModelIrqHandler)(void* context);

void dma_model_reset_all(void);
// Memory-to-port transfer (not started).
void dma_model_setup_block(int channel, const uint8_t* source, size_t length, SpiModelPort port);
// Looping node, triggered by the scan timer (not started).
void dma_model_setup_scan_loop(int channel, const uint8_t* table, size_t length, SpiModelPort port);
void dma_model_enable(int channel);
void dma_model_disable(int channel);
bool dma_model_is_enabled(int channel);
// A block transfer is still going (for the looping node: the channel is enabled).
bool dma_model_is_busy(int channel);
uint64_t dma_model_idle_time(int channel);
bool dma_model_tc_flag(int channel);
void dma_model_tc_clear(int channel);
void dma_model_set_tc_handler(int channel, int irq, DmaModelIrqHandler handler, void* context);
void dma_model_tc_interrupt_enable(int channel, bool enabled);
bool dma_model_tc_interrupt_enabled(int channel);
// The looping node's source and length, and the index of the byte it moved at the update event `n` of the
// scan timer (the first update after the channel was enabled moves byte 0).
const uint8_t* dma_model_loop_table(int channel, size_t* length);
// Block transfers started on a channel since the reset.
uint32_t dma_model_transfers(int channel);
