#pragma once
// The chip's USB Type-C / Power Delivery port (UCPD1) with its receive and transmit DMA requests, at
// message level, on the virtual clock.
//
// The CC side: each CC line shows the level of whatever the far end presents on it (0 none, 1 default USB,
// 2 1.5 A, 3 3.0 A, as the port's comparators report it for a sink presenting Rd). While a line's Type-C
// detector is enabled, every change of its level from the last level flagged for it sets that line's
// Type-C event flag; so does the first detection after the port is enabled. Disabling a detector freezes
// nothing: on re-enabling it, a level that differs from the last one flagged is flagged at once.
//
// The PD side, BMC at 300 kbit/s: a message on the wire is the preamble (64 bits), the ordered set (20),
// the payload and its CRC-32 in 4b5b (10 bits per byte) and EOP (5); a Hard Reset is the preamble and its
// ordered set. The wire is shared: a transmission that the device starts while a message is coming in (or
// while one of its own is still going out) is discarded at once (TXMSGDISC). A far-end message is received
// only while the receiver is enabled on the far end's CC line and a receive DMA is armed: the ordered set
// raises RXORDDET when it has passed, the end of the message RXMSGEND with the bytes in the DMA buffer and
// the payload size; a message longer than the buffer keeps the bytes that fit and flags RXERR, a message
// that arrives while RXMSGEND is still set (or without a DMA armed) is lost with RXOVR. A Hard Reset raises
// RXHRSTDET while the receiver is enabled.
//
// The far end (a cable with a source behind it, sim/) drives the CC lines, sends messages and Hard Resets
// and hears the device's messages (with their payload; the CRC is the port's business) at the time their
// last bit has gone.
//
// Interrupts: the port's interrupt (UCPD_MODEL_IRQ) is raised while any flag that is enabled in the
// interrupt mask is set.

#include "host_kernel.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define UCPD_MODEL_IRQ (16 + 106)
#define UCPD_MODEL_BIT_NS 3333u
#define UCPD_MODEL_INTERFRAME_NS 25000u

// Status flags, at their places in the port's status register.
#define UCPD_MODEL_TXMSGDISC (1u << 1)
#define UCPD_MODEL_TXMSGSENT (1u << 2)
#define UCPD_MODEL_HRSTSENT (1u << 5)
#define UCPD_MODEL_RXORDDET (1u << 9)
#define UCPD_MODEL_RXHRSTDET (1u << 10)
#define UCPD_MODEL_RXOVR (1u << 11)
#define UCPD_MODEL_RXMSGEND (1u << 12)
#define UCPD_MODEL_RXERR (1u << 13)
#define UCPD_MODEL_TYPECEVT1 (1u << 14)
#define UCPD_MODEL_TYPECEVT2 (1u << 15)

// Ordered sets as the port numbers them.
#define UCPD_MODEL_ORDSET_SOP 0u
#define UCPD_MODEL_ORDSET_SOP1 1u
#define UCPD_MODEL_ORDSET_SOP2 2u

// ---- the device's side (the board layer)

void ucpd_model_reset_all(void);
// The port's enable; enabling starts both Type-C detectors with Rd presented.
void ucpd_model_enable(bool enabled);
bool ucpd_model_is_enabled(void);
// Levels of CC1 and CC2 (0..3).
void ucpd_model_cc_levels(uint8_t* cc1, uint8_t* cc2);
void ucpd_model_detectors_enable(bool enabled);
bool ucpd_model_detectors_enabled(void);
// The CC line of the PD receiver and transmitter: 1 or 2.
void ucpd_model_select_cc(uint8_t line);
void ucpd_model_rx_enable(bool enabled);
bool ucpd_model_rx_enabled(void);
// Arms the receive DMA for one message into `buffer` of `size` bytes; stop disarms it.
void ucpd_model_rx_dma_arm(uint8_t* buffer, size_t size);
void ucpd_model_rx_dma_stop(void);
uint32_t ucpd_model_status(void);
void ucpd_model_clear(uint32_t flags);
uint32_t ucpd_model_interrupt_mask(void);
void ucpd_model_set_interrupt_mask(uint32_t mask);
// The handler of the port's interrupt (runs in interrupt context).
void ucpd_model_set_irq_handler(KernEventHandler handler, void* context);
// Ordered set and payload size of the last message received.
uint8_t ucpd_model_rx_ordset(void);
size_t ucpd_model_rx_size(void);
// Starts sending a message of `size` payload bytes (the port appends the CRC), or a Hard Reset.
void ucpd_model_transmit(uint8_t ordset, const uint8_t* data, size_t size);
void ucpd_model_transmit_hard_reset(void);

// Fault: the next `count` transmissions of the device are discarded as if a message had come in meanwhile.
void ucpd_model_discard_next_transmits(uint32_t count);

// ---- the far end's side

typedef struct {
    // A message of the device has been received in full (`size` payload bytes).
    void (*on_message)(uint8_t ordset, const uint8_t* data, size_t size, void* context);
    // The device has signalled a Hard Reset.
    void (*on_hard_reset)(void* context);
} UcpdModelFarEnd;

void ucpd_model_attach_far_end(const UcpdModelFarEnd* far_end, void* context);
// The far end's CC wire: on `line` (1 or 2, 0 for none) it presents `level`; the other line is open.
void ucpd_model_far_set_cc(uint8_t line, uint8_t level);
// Queues a message (or a Hard Reset) of the far end; it goes on the wire as soon as the wire is free
// (after the inter-frame gap). `corrupt` makes the device's port see a bad CRC.
void ucpd_model_far_send(uint8_t ordset, const uint8_t* data, size_t size, bool corrupt);
void ucpd_model_far_hard_reset(void);
// Drops whatever the far end has queued and not yet started (on a detach).
void ucpd_model_far_flush(void);
// Time a message of `size` payload bytes takes on the wire.
uint64_t ucpd_model_frame_ns(size_t size);

typedef struct {
    uint32_t tx_messages;  // device messages that went out in full
    uint32_t tx_discarded; // device transmissions discarded
    uint32_t tx_hard_resets;
    uint32_t rx_messages; // far-end messages delivered to the DMA buffer
    uint32_t rx_lost;     // far-end messages nobody received (receiver off, wrong line, overrun)
    uint32_t rx_hard_resets;
} UcpdModelStats;
void ucpd_model_get_stats(UcpdModelStats* stats);
