#pragma once
// The scan layer of the front display: 24 scan lines selected one after another through an 8-bit shift
// register fed by DMA from `scan_order_table`, paced by the scan timer; frame transfers start at a fixed
// point of the scan.

#include <stdbool.h>
#include <stdint.h>

#define FRONT_DISPLAY_SCAN_LINES 24u
#define FRONT_DISPLAY_SCAN_OFF 0x20u

typedef struct {
    uint32_t dma_link_node; // the looping node lives with the board's DMA set-up
    uint32_t dma_channel;
    uint8_t scan_order_table[FRONT_DISPLAY_SCAN_LINES];
} FrontDisplayScan;

extern const uint8_t display_scan_table[FRONT_DISPLAY_SCAN_LINES];

void front_display_scan_init(void);
void front_display_scan_start(void);
void front_display_scan_output_enable(bool enable);
void front_display_scan_data_sync_enable(void);
void front_display_scan_deinit(void);
FrontDisplayScan* front_display_scan_get(void);
