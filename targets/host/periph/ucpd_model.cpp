/*
 * Simulates one USB Power Delivery port and its far end as events on the virtual clock, with all
 * state in a single global port. Frames from either side occupy a shared wire: a start event puts
 * a far-end frame on it, an end event delivers it, and each end lets the next queued far-end frame
 * go. Outcomes are recorded as status flags, and a flag that is set, unmasked and has a handler
 * leads to a scheduled interrupt entry. The device enables the port before the receiver, then
 * selects a CC line and arms the DMA to get messages.
 */
#include "ucpd_model.h"

#include "device.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

namespace {

constexpr uint64_t preamble_bits = 64;
constexpr uint64_t ordset_bits = 20;
constexpr uint64_t eop_bits = 5;

struct Frame {
    bool hard_reset = false;
    uint8_t ordset = 0;
    std::vector<uint8_t> data;
    bool corrupt = false;
};

struct Port {
    bool enabled = false;
    bool detectors = false;
    uint8_t far_line = 0;
    uint8_t far_level = 0;
    // Last level flagged for CC1 and CC2. -1 matches no real level (0 to 3), so the first
    // evaluation flags both lines, even an open one at 0.
    int flagged[2] = {-1, -1};
    uint8_t select_line = 1;
    bool rx_enabled = false;
    uint8_t* dma_buffer = nullptr;
    size_t dma_size = 0;
    bool dma_armed = false;
    uint32_t sr = 0;
    uint32_t imr = 0;
    KernEventHandler handler = nullptr;
    void* handler_context = nullptr;
    bool irq_pending = false;
    uint8_t rx_ordset = 0;
    size_t rx_size = 0;
    // End time of the latest transmission in either direction. The far end adds the inter-frame
    // gap to it, while the device may send as soon as it is reached.
    uint64_t wire_free_ns = 0;
    bool device_tx = false;
    bool far_tx = false;
    bool far_start_scheduled = false;
    std::deque<Frame> far_queue;
    UcpdModelFarEnd far{};
    void* far_context = nullptr;
    bool far_attached = false;
    UcpdModelStats stats{};
    uint32_t discard = 0;
    uint32_t generation = 0;
};

Port port;
// Kept outside the port because a reset overwrites the whole structure, and a counter inside it
// would start again and match old events.
uint32_t generation = 0;

// Events carry the generation they were scheduled in, so that a reset orphans them.
struct Pending {
    uint32_t generation;
    Frame frame;
};

// Every event's context stays listed here until its handler frees it: an event still pending when a run
// ends (at a time limit) is never handled, and its context must not count as lost memory. The list itself
// outlives the program's static destructors.
std::set<Pending*>& live = *new std::set<Pending*>;

Pending* pending(Frame frame = {}) {
    Pending* p = new Pending{port.generation, std::move(frame)};
    live.insert(p);
    return p;
}

void release(Pending* p) {
    live.erase(p);
    delete p;
}

// Frees a stale context itself, so on false the caller must return without touching it. On true
// the caller still owns it and must release it.
bool current(Pending* p) {
    const bool ok = p->generation == port.generation;
    if(!ok) {
        release(p);
    }
    return ok;
}

void irq_entry(void* context);

// Keeps at most one interrupt entry outstanding, however many flags are set before it runs.
void update_irq() {
    if((port.sr & port.imr) && port.handler && !port.irq_pending) {
        port.irq_pending = true;
        kern_event_schedule(kern_time_ns(), UCPD_MODEL_IRQ, irq_entry, pending());
    }
}

void irq_entry(void* context) {
    Pending* p = static_cast<Pending*>(context);
    if(!current(p)) {
        return;
    }
    release(p);
    port.irq_pending = false;
    // Checked again because the flags may have been cleared or masked after the entry was
    // scheduled.
    if((port.sr & port.imr) && port.handler) {
        port.handler(port.handler_context);
    }
    // Makes the interrupt level-triggered: a handler that leaves an enabled flag set is entered
    // again at the same virtual time, so it must clear or mask what it has served.
    update_irq();
}

void flag(uint32_t bits) {
    port.sr |= bits;
    update_irq();
}

uint8_t level_of(uint8_t line) {
    return port.far_line == line ? port.far_level : 0;
}

// Compares with the last flagged level, not the last seen one. If 3 was flagged and the line goes
// to 0 and back to 3 while the detectors are off, turning them on flags nothing.
void typec_evaluate() {
    if(!port.enabled || !port.detectors) {
        return;
    }
    for(int i = 0; i < 2; i++) {
        const int level = level_of((uint8_t)(i + 1));
        if(port.flagged[i] != level) {
            port.flagged[i] = level;
            flag(i == 0 ? UCPD_MODEL_TYPECEVT1 : UCPD_MODEL_TYPECEVT2);
        }
    }
}

bool wire_busy() {
    return port.device_tx || port.far_tx || kern_time_ns() < port.wire_free_ns;
}

// Asked separately when the ordered set has passed and when the frame ends, so switching the
// receiver off in between loses the message although RXORDDET was raised. Of the messages, only
// SOP ones are accepted.
bool receiving(const Frame& frame) {
    if(!port.enabled || !port.rx_enabled || port.far_line == 0 || port.select_line != port.far_line) {
        return false;
    }
    return frame.hard_reset || frame.ordset == UCPD_MODEL_ORDSET_SOP;
}

void far_kick();

void far_end_of_frame(void* context) {
    Pending* p = static_cast<Pending*>(context);
    if(!current(p)) {
        return;
    }
    Frame frame = std::move(p->frame);
    release(p);
    port.far_tx = false;
    if(frame.hard_reset) {
        if(receiving(frame)) {
            port.stats.rx_hard_resets++;
            flag(UCPD_MODEL_RXHRSTDET);
        }
    } else if(!receiving(frame) || (port.sr & UCPD_MODEL_RXMSGEND) || !port.dma_armed) {
        port.stats.rx_lost++;
        // A message the receiver was not listening for counts as lost but sets no flag; RXOVR is
        // for one that found no room.
        if(receiving(frame)) {
            flag(UCPD_MODEL_RXOVR);
        }
    } else {
        const size_t n = std::min(frame.data.size(), port.dma_size);
        if(n) {
            memcpy(port.dma_buffer, frame.data.data(), n);
        }
        // One arming takes one message, so the device must clear RXMSGEND and arm again before the
        // next message ends.
        port.dma_armed = false;
        // The full payload size, which can exceed what was copied: 30 bytes into a 20-byte buffer
        // copy 20, report 30 and add RXERR.
        port.rx_size = frame.data.size();
        port.stats.rx_messages++;
        uint32_t bits = UCPD_MODEL_RXMSGEND;
        if(frame.corrupt || frame.data.size() > port.dma_size) {
            bits |= UCPD_MODEL_RXERR;
        }
        flag(bits);
    }
    far_kick();
}

void far_ordset_passed(void* context) {
    Pending* p = static_cast<Pending*>(context);
    if(!current(p)) {
        return;
    }
    if(receiving(p->frame)) {
        port.rx_ordset = p->frame.ordset;
        flag(UCPD_MODEL_RXORDDET);
    }
    release(p);
}

void far_start(void* context) {
    Pending* p = static_cast<Pending*>(context);
    if(!current(p)) {
        return;
    }
    release(p);
    port.far_start_scheduled = false;
    // The queue can have been emptied by a flush or a device Hard Reset since this start was
    // scheduled.
    if(port.far_queue.empty()) {
        return;
    }
    // The device may have begun sending during the gap. far_kick then schedules nothing, and the
    // end of the device's frame kicks the queue again.
    if(wire_busy()) {
        far_kick();
        return;
    }
    Frame frame = std::move(port.far_queue.front());
    port.far_queue.pop_front();
    const uint64_t now = kern_time_ns();
    const uint64_t end = now + (frame.hard_reset ? (preamble_bits + ordset_bits) * UCPD_MODEL_BIT_NS
                                                 : ucpd_model_frame_ns(frame.data.size()));
    port.far_tx = true;
    port.wire_free_ns = end;
    if(!frame.hard_reset) {
        // Only the ordered set is needed here; the payload moves into the end event below. This
        // event comes 84 bits, or 279972 ns, after the start, before even an empty message ends at
        // 129 bits.
        Frame copy;
        copy.ordset = frame.ordset;
        kern_event_schedule(now + (preamble_bits + ordset_bits) * UCPD_MODEL_BIT_NS, 0, far_ordset_passed,
                            pending(copy));
    }
    kern_event_schedule(end, 0, far_end_of_frame, pending(std::move(frame)));
}

// Can be called at any time: it does nothing while a start is already scheduled or a frame is out,
// since each end-of-frame handler calls it again.
void far_kick() {
    if(port.far_queue.empty() || port.far_start_scheduled || port.far_tx || port.device_tx) {
        return;
    }
    port.far_start_scheduled = true;
    const uint64_t at = std::max(kern_time_ns(), port.wire_free_ns + UCPD_MODEL_INTERFRAME_NS);
    kern_event_schedule(at, 0, far_start, pending());
}

void device_end_of_frame(void* context) {
    Pending* p = static_cast<Pending*>(context);
    if(!current(p)) {
        return;
    }
    Frame frame = std::move(p->frame);
    release(p);
    port.device_tx = false;
    // Judged when the last bit has gone. TXMSGSENT and HRSTSENT are set whether or not the far end
    // hears the frame.
    const bool heard = port.far_attached && port.far_line != 0 && port.far_line == port.select_line;
    if(frame.hard_reset) {
        flag(UCPD_MODEL_HRSTSENT);
        if(heard && port.far.on_hard_reset) {
            port.far.on_hard_reset(port.far_context);
        }
    } else {
        port.stats.tx_messages++;
        flag(UCPD_MODEL_TXMSGSENT);
        if(heard && port.far.on_message) {
            // The payload belongs to the local frame, so the pointer is valid only during the
            // callback. A reply queued from inside it starts no sooner than the inter-frame gap
            // after this frame.
            port.far.on_message(frame.ordset, frame.data.data(), frame.data.size(), port.far_context);
        }
    }
    far_kick();
}

// Does not look at the wire. Messages are checked by the caller, and a Hard Reset goes out
// regardless.
void device_send(Frame frame) {
    const uint64_t now = kern_time_ns();
    const uint64_t ns = frame.hard_reset ? (preamble_bits + ordset_bits) * UCPD_MODEL_BIT_NS
                                         : ucpd_model_frame_ns(frame.data.size());
    port.device_tx = true;
    port.wire_free_ns = now + ns;
    kern_event_schedule(now + ns, 0, device_end_of_frame, pending(std::move(frame)));
}

} // namespace

void ucpd_model_reset_all(void) {
    const UcpdModelFarEnd far = port.far;
    void* far_context = port.far_context;
    const bool far_attached = port.far_attached;
    // Also drops the interrupt handler, the mask, the DMA arming and the statistics, so the device
    // has to set the port up anew.
    port = Port{};
    port.generation = ++generation;
    // The cable stays where it is; only the chip's port is reset.
    port.far = far;
    port.far_context = far_context;
    port.far_attached = far_attached;
}

void ucpd_model_enable(bool enabled) {
    port.enabled = enabled;
    if(enabled) {
        port.detectors = true;
        port.flagged[0] = port.flagged[1] = -1;
        typec_evaluate();
    } else {
        // Enabling the port later does not bring the receiver back; it must be enabled again.
        port.rx_enabled = false;
        port.detectors = false;
    }
}

bool ucpd_model_is_enabled(void) {
    return port.enabled;
}

void ucpd_model_cc_levels(uint8_t* cc1, uint8_t* cc2) {
    if(cc1) {
        *cc1 = port.enabled ? level_of(1) : 0;
    }
    if(cc2) {
        *cc2 = port.enabled ? level_of(2) : 0;
    }
}

void ucpd_model_detectors_enable(bool enabled) {
    port.detectors = enabled;
    typec_evaluate();
}

bool ucpd_model_detectors_enabled(void) {
    return port.detectors;
}

void ucpd_model_select_cc(uint8_t line) {
    if(line != 1 && line != 2) {
        hostdev_fail("ucpd model: no CC line %u", line);
    }
    port.select_line = line;
}

void ucpd_model_rx_enable(bool enabled) {
    // Has no effect while the port is disabled, so the port must be enabled first.
    port.rx_enabled = enabled && port.enabled;
}

bool ucpd_model_rx_enabled(void) {
    return port.rx_enabled;
}

// Keeps the pointer and writes through it when a message ends, so the buffer must stay alive until
// then or until the DMA is stopped.
void ucpd_model_rx_dma_arm(uint8_t* buffer, size_t size) {
    if(!buffer || size == 0) {
        hostdev_fail("ucpd model: receive DMA without a buffer");
    }
    port.dma_buffer = buffer;
    port.dma_size = size;
    port.dma_armed = true;
}

void ucpd_model_rx_dma_stop(void) {
    port.dma_armed = false;
}

uint32_t ucpd_model_status(void) {
    return port.sr;
}

void ucpd_model_clear(uint32_t flags) {
    // An interrupt entry already scheduled still runs, but finds nothing enabled and skips the
    // handler.
    port.sr &= ~flags;
}

uint32_t ucpd_model_interrupt_mask(void) {
    return port.imr;
}

void ucpd_model_set_interrupt_mask(uint32_t mask) {
    port.imr = mask;
    // Unmasking a flag that is already set raises the interrupt now.
    update_irq();
}

void ucpd_model_set_irq_handler(KernEventHandler handler, void* context) {
    port.handler = handler;
    port.handler_context = context;
    update_irq();
}

uint8_t ucpd_model_rx_ordset(void) {
    return port.rx_ordset;
}

size_t ucpd_model_rx_size(void) {
    return port.rx_size;
}

// The payload is copied, so the caller may reuse its buffer at once. A transmission refused for
// any reason uses up one of the requested discards, if some are left.
void ucpd_model_transmit(uint8_t ordset, const uint8_t* data, size_t size) {
    if(!port.enabled || wire_busy() || port.discard) {
        if(port.discard) {
            port.discard--;
        }
        port.stats.tx_discarded++;
        flag(UCPD_MODEL_TXMSGDISC);
        return;
    }
    Frame frame;
    frame.ordset = ordset;
    frame.data.assign(data, data + size);
    device_send(std::move(frame));
}

void ucpd_model_transmit_hard_reset(void) {
    if(!port.enabled) {
        return;
    }
    // Counted at the start, whereas messages are counted once they have gone out in full.
    port.stats.tx_hard_resets++;
    Frame frame;
    frame.hard_reset = true;
    // A Hard Reset goes out over whatever the wire carries; the far end drops its own message.
    port.far_queue.clear();
    device_send(std::move(frame));
}

void ucpd_model_discard_next_transmits(uint32_t count) {
    port.discard = count;
}

// Copies the callbacks, so only the context has to outlive the call. Null detaches the listener
// but leaves the CC levels alone.
void ucpd_model_attach_far_end(const UcpdModelFarEnd* far_end, void* context) {
    port.far = far_end ? *far_end : UcpdModelFarEnd{};
    port.far_context = context;
    port.far_attached = far_end != nullptr;
}

void ucpd_model_far_set_cc(uint8_t line, uint8_t level) {
    if(line > 2 || level > 3) {
        hostdev_fail("ucpd model: CC line %u level %u", line, level);
    }
    // Line and level are zeroed together, so a nonzero line means something is presented. Moving
    // level 3 from CC1 to CC2 changes both lines and flags both.
    port.far_line = level ? line : 0;
    port.far_level = line ? level : 0;
    typec_evaluate();
}

void ucpd_model_far_send(uint8_t ordset, const uint8_t* data, size_t size, bool corrupt) {
    Frame frame;
    frame.ordset = ordset;
    frame.data.assign(data, data + size);
    // A corrupt message is still delivered to the buffer, with RXERR beside RXMSGEND.
    frame.corrupt = corrupt;
    port.far_queue.push_back(std::move(frame));
    far_kick();
}

void ucpd_model_far_hard_reset(void) {
    Frame frame;
    frame.hard_reset = true;
    // Waits its turn behind messages already queued, unlike the device's Hard Reset.
    port.far_queue.push_back(std::move(frame));
    far_kick();
}

void ucpd_model_far_flush(void) {
    // A frame already on the wire still arrives, and a start already scheduled finds the queue
    // empty and ends.
    port.far_queue.clear();
}

uint64_t ucpd_model_frame_ns(size_t size) {
    // The 4 is the CRC's bytes. A 2-byte payload takes 64 + 20 + 60 + 5 = 149 bits, or 496617 ns.
    return (preamble_bits + ordset_bits + (size + 4) * 10 + eop_bits) * UCPD_MODEL_BIT_NS;
}

void ucpd_model_get_stats(UcpdModelStats* stats) {
    if(stats) {
        *stats = port.stats;
    }
}
