// UCPD1 of the host board over the chip's simulated port.

#include "zeli_hal_ucpd.h"

#include "core/check.h"
#include "host_kernel.h"
#include "ucpd_model.h"

namespace {

constexpr uint32_t typec_events = UCPD_MODEL_TYPECEVT1 | UCPD_MODEL_TYPECEVT2;
constexpr uint32_t message_events =
    UCPD_MODEL_RXORDDET | UCPD_MODEL_RXMSGEND | UCPD_MODEL_TXMSGSENT | UCPD_MODEL_TXMSGDISC;
// The port's first Type-C detection takes a few microseconds; give up well after it.
constexpr uint64_t first_event_poll_ns = 1000;
constexpr uint64_t first_event_limit_ns = 10000000;

} // namespace

void zeli_hal_ucpd_init_sink(ZeliHalUcpdIrqHandler handler, void* context) {
    zeli_check(handler);
    ucpd_model_enable(true);
    ucpd_model_select_cc(1);
    ucpd_model_rx_enable(false);
    ucpd_model_set_interrupt_mask(typec_events | UCPD_MODEL_RXHRSTDET);
    const uint64_t deadline = kern_time_ns() + first_event_limit_ns;
    while(!(ucpd_model_status() & typec_events)) {
        zeli_check(kern_time_ns() < deadline);
        kern_busy_ns(first_event_poll_ns);
    }
    ucpd_model_clear(typec_events);
    kern_irq_set_name(UCPD_MODEL_IRQ, "UCPD1");
    ucpd_model_set_irq_handler(handler, context);
}

void zeli_hal_ucpd_get_cc(uint8_t* cc1, uint8_t* cc2) {
    zeli_check(cc1 && cc2);
    ucpd_model_cc_levels(cc1, cc2);
}

void zeli_hal_ucpd_select_cc(uint8_t line) {
    zeli_check(line == 1 || line == 2);
    ucpd_model_select_cc(line);
}

void zeli_hal_ucpd_rx_enable(bool enabled) {
    ucpd_model_rx_enable(enabled);
}

void zeli_hal_ucpd_typec_detectors_enable(bool enabled) {
    ucpd_model_detectors_enable(enabled);
}

void zeli_hal_ucpd_rx_arm(uint8_t* buffer, size_t size) {
    zeli_check(buffer && size > 0);
    ucpd_model_rx_dma_arm(buffer, size);
    ucpd_model_set_interrupt_mask(ucpd_model_interrupt_mask() | message_events);
}

void zeli_hal_ucpd_rx_dma_stop(void) {
    ucpd_model_rx_dma_stop();
}

void zeli_hal_ucpd_message_interrupts_disable(void) {
    ucpd_model_set_interrupt_mask(ucpd_model_interrupt_mask() & ~message_events);
}

uint32_t zeli_hal_ucpd_status(void) {
    return ucpd_model_status();
}

void zeli_hal_ucpd_clear(uint32_t flags) {
    ucpd_model_clear(flags);
}

uint8_t zeli_hal_ucpd_rx_ordset(void) {
    return ucpd_model_rx_ordset();
}

size_t zeli_hal_ucpd_rx_size(void) {
    return ucpd_model_rx_size();
}

void zeli_hal_ucpd_transmit(const uint8_t* data, size_t size) {
    zeli_check(data && size >= 2);
    ucpd_model_transmit(UCPD_MODEL_ORDSET_SOP, data, size);
}

void zeli_hal_ucpd_transmit_hard_reset(void) {
    ucpd_model_transmit_hard_reset();
}
