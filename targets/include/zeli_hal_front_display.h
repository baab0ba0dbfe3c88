#pragma once
// Board operations of the front LED matrix: its supply line, the drivers' two-line port (octal SPI in dual
// mode) with its frame DMA channel, and the scan (scan timer, grey-scale clock timer, shift-register SPI
// and the looping table DMA). Callbacks marked "interrupt" run in interrupt context.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef void (*ZeliHalFrontDisplayIrq)(void* context);

// The display supply: an open-drain line with pull-up that is also an interrupt input on both edges.
// Anyone on the board may pull it low; the level read back is the supply's state.
void zeli_hal_display_power_pin_init(void);
bool zeli_hal_display_power_pin_read(void);
void zeli_hal_display_power_pin_attach_callback(ZeliHalFrontDisplayIrq callback, void* context); // interrupt
void zeli_hal_display_power_pin_interrupt_enable(void);
void zeli_hal_display_power_pin_interrupt_disable(void);
void zeli_hal_display_power_enable(void);  // release the line: supply on
void zeli_hal_display_power_disable(void); // pull the line low: supply off

// The drivers' port: dual-line octal SPI, write-only, kernel clock / (prescaler + 1), fed by a DMA channel
// at high priority. Returns the channel.
uint32_t zeli_hal_led_port_init(uint32_t prescaler);
// Releases the DMA channel and the port; its three pins become inputs with pull-down.
void zeli_hal_led_port_deinit(uint32_t dma_channel);
// Writes one byte straight to the port (four clocks), waiting until it has gone out.
void zeli_hal_led_port_write_byte(uint8_t byte);
// The frame DMA's transfer-complete interrupt (highest priority class).
void zeli_hal_led_dma_set_complete_callback(ZeliHalFrontDisplayIrq callback, void* context);
// Clears the completion flag, enables the completion interrupt and loads source and length, without
// starting.
void zeli_hal_led_dma_arm(uint32_t dma_channel, const uint8_t* source, size_t length);
// Enables the channel: the transfer starts.
void zeli_hal_led_dma_start(uint32_t dma_channel);
void zeli_hal_led_dma_complete_irq_disable(uint32_t dma_channel);
// Sends `length` bytes through the channel with its interrupt off, polls until the channel is idle and
// clears the completion flag.
void zeli_hal_led_dma_send_blocking(uint32_t dma_channel, const uint8_t* source, size_t length);

// The scan: scan timer (prescaler 15, 180 ticks a line, channel 1 at 170, channel 2 at 176 latching the
// register), grey-scale clock (prescaler 9, period 2, 138 pulses a line, started by the scan timer), SPI2 at
// system clock / 8 with 0x20 written once, and the looping DMA over `table` (`length` bytes, one a line).
// Returns the DMA channel.
uint32_t zeli_hal_led_scan_init(const uint8_t* table, size_t length, ZeliHalFrontDisplayIrq table_end,
                                ZeliHalFrontDisplayIrq compare, void* context);
void zeli_hal_led_scan_start(void);
// The scan DMA's transfer-complete interrupt (end of the table): cleared and enabled, or disabled.
void zeli_hal_led_scan_table_end_irq_enable(bool enabled);
// The scan timer's channel-1 compare interrupt (NVIC priority 0): cleared and enabled, or disabled.
void zeli_hal_led_scan_compare_irq_enable(bool enabled);
// Releases DMA, SPI, the grey-scale timer and the scan timer; pins to inputs with pull-down.
void zeli_hal_led_scan_deinit(void);
