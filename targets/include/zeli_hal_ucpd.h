#pragma once
// The USB Type-C / Power Delivery port (UCPD1) as the PD sink drives it: CC levels and detectors, the PD
// receiver with its receive DMA, transmission of SOP messages and Hard Resets, the port's status flags
// and its interrupt.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// GPDMA channels of the port's receive and transmit requests.
#define ZELI_HAL_UCPD_RX_DMA_CHANNEL 4u
#define ZELI_HAL_UCPD_TX_DMA_CHANNEL 5u

// Status flags of the port.
#define ZELI_HAL_UCPD_FLAG_TXMSGDISC (1u << 1)
#define ZELI_HAL_UCPD_FLAG_TXMSGSENT (1u << 2)
#define ZELI_HAL_UCPD_FLAG_HRSTSENT (1u << 5)
#define ZELI_HAL_UCPD_FLAG_RXORDDET (1u << 9)
#define ZELI_HAL_UCPD_FLAG_RXHRSTDET (1u << 10)
#define ZELI_HAL_UCPD_FLAG_RXOVR (1u << 11)
#define ZELI_HAL_UCPD_FLAG_RXMSGEND (1u << 12)
#define ZELI_HAL_UCPD_FLAG_RXERR (1u << 13)
#define ZELI_HAL_UCPD_FLAG_TYPECEVT1 (1u << 14)
#define ZELI_HAL_UCPD_FLAG_TYPECEVT2 (1u << 15)

// Ordered sets as the port reports them.
#define ZELI_HAL_UCPD_ORDSET_SOP 0u

typedef void (*ZeliHalUcpdIrqHandler)(void* context);

// Sets the port up as a sink: CC pins analog, Rd on both lines, the receiver for SOP and Hard Reset, DMA
// for both directions, the Type-C event and Hard-Reset-received interrupts, dead-battery pull-downs
// released (half-bit clock divider 13, inter-frame gap 14, transition window 9, kernel clock divided by
// 2). Waits until the first Type-C event has been flagged and clears it, then installs `handler` as the
// port's interrupt at the highest priority.
void zeli_hal_ucpd_init_sink(ZeliHalUcpdIrqHandler handler, void* context);
// Levels (0..3) of CC1 and CC2.
void zeli_hal_ucpd_get_cc(uint8_t* cc1, uint8_t* cc2);
// The CC line of PD traffic: 1 or 2.
void zeli_hal_ucpd_select_cc(uint8_t line);
void zeli_hal_ucpd_rx_enable(bool enabled);
void zeli_hal_ucpd_typec_detectors_enable(bool enabled);
// Arms the receive DMA for one message into `buffer` and enables the interrupts of the message path
// (ordered set detected, message received, message sent, message discarded).
void zeli_hal_ucpd_rx_arm(uint8_t* buffer, size_t size);
void zeli_hal_ucpd_rx_dma_stop(void);
// Disables the interrupts of the message path.
void zeli_hal_ucpd_message_interrupts_disable(void);
uint32_t zeli_hal_ucpd_status(void);
void zeli_hal_ucpd_clear(uint32_t flags);
uint8_t zeli_hal_ucpd_rx_ordset(void);
// Payload bytes of the last message received (may exceed the armed buffer).
size_t zeli_hal_ucpd_rx_size(void);
// Transmits an SOP message of `size` bytes (the port appends the CRC).
void zeli_hal_ucpd_transmit(const uint8_t* data, size_t size);
void zeli_hal_ucpd_transmit_hard_reset(void);
