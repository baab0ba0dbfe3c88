/*
 * Models DMA channels as entries of one array, with kernel events standing for the progress of the
 * hardware. Setup only records parameters; enabling hands a whole block to the port and schedules
 * its end, or starts the schedule of pass ends for a loop. Both kinds of completion go through
 * raise_tc. An event takes the channel's irq when it is scheduled, so the handler has to be set
 * before enabling. Loop bytes are not moved here: dma_model_loop_table gives out the table
 * instead.
 */
#include "dma_model.h"

#include "device.h"
#include "host_kernel.h"
#include "tim_model.h"

#include <vector>

namespace {

struct Channel {
    bool loop = false;
    const uint8_t* source = nullptr;
    size_t length = 0;
    SpiModelPort port = SpiModelPortSpi1;
    bool enabled = false;
    bool tc_flag = false;
    bool tc_irq = false;
    int irq = 0;
    DmaModelIrqHandler handler = nullptr;
    void* context = nullptr;
    uint64_t done_ns = 0;      // block: when the port has taken the last byte
    uint64_t event = 0;        // pending completion event
    uint64_t first_update = 0; // loop: index of the first update after enabling
    uint32_t transfers = 0;
};

Channel channels[DMA_MODEL_CHANNELS];

Channel& at(int channel) {
    if(channel < 0 || channel >= DMA_MODEL_CHANNELS) {
        hostdev_fail("dma model: no channel %d", channel);
    }
    return channels[channel];
}

void raise_tc(Channel& c) {
    // Set before the handler runs, so the handler can see and clear it. It rises even with the
    // interrupt off, for callers that poll.
    c.tc_flag = true;
    if(c.tc_irq && c.handler) {
        c.handler(c.context);
    }
}

void on_block_done(void* context) {
    Channel& c = *static_cast<Channel*>(context);
    c.event = 0;
    // Cleared before the handler runs, which may then set up and enable the next block at once;
    // setup refuses an enabled channel.
    c.enabled = false;
    raise_tc(c);
}

void schedule_loop(Channel& c);

void on_loop_pass(void* context) {
    Channel& c = *static_cast<Channel*>(context);
    c.event = 0;
    if(!c.enabled) {
        return;
    }
    raise_tc(c);
    // Comes after the handler, so a handler that disables the channel or its interrupt ends the
    // chain here.
    schedule_loop(c);
}

// The end of the next pass over the table after now, while the interrupt is enabled.
void schedule_loop(Channel& c) {
    // The c.event test keeps at most one event pending per channel, and the length test protects
    // the modulo below from zero.
    if(!c.enabled || !c.tc_irq || c.event || c.length == 0 || !tim_model_is_running(TimModelScan)) {
        return;
    }
    const uint64_t now = kern_time_ns();
    uint64_t n = tim_model_next_update_index(TimModelScan, now);
    if(n < c.first_update) {
        n = c.first_update;
    }
    // Passes end at the updates first_update + length - 1 + k * length.
    const uint64_t r = (n - c.first_update) % c.length;
    // With first_update 100, length 8 and n 109, r is 1 and the pass ends at 109 + 6 = 115. For n
    // 107, r is 7 and the end is 107 itself.
    const uint64_t end = n + (c.length - 1 - r);
    c.event = kern_event_schedule(tim_model_update_time(TimModelScan, end), c.irq, on_loop_pass, &c);
}

void cancel(Channel& c) {
    if(c.event) {
        kern_event_cancel(c.event);
        c.event = 0;
    }
}

} // namespace

void dma_model_reset_all(void) {
    for(auto& c : channels) {
        c = Channel{};
    }
}

void dma_model_setup_block(int channel, const uint8_t* source, size_t length, SpiModelPort port) {
    Channel& c = at(channel);
    if(c.enabled) {
        hostdev_fail("dma model: channel %d set up while enabled", channel);
    }
    c.loop = false;
    c.source = source;
    c.length = length;
    c.port = port;
}

void dma_model_setup_scan_loop(int channel, const uint8_t* table, size_t length, SpiModelPort port) {
    Channel& c = at(channel);
    c.loop = true;
    c.source = table;
    c.length = length;
    c.port = port;
}

void dma_model_enable(int channel) {
    Channel& c = at(channel);
    // Enabling twice neither restarts nor recounts a running transfer.
    if(c.enabled) {
        return;
    }
    c.enabled = true;
    if(c.loop) {
        // Fixes which update moves byte 0; the pass ends are all counted from it.
        c.first_update = tim_model_next_update_index(TimModelScan, kern_time_ns());
        schedule_loop(c);
        return;
    }
    if(!spi_model_is_enabled(c.port)) {
        return; // the port takes nothing: the channel waits for it for ever
    }
    c.transfers++;
    // The port takes the whole block at once and returns when its last byte will be done, so one
    // event covers the transfer.
    c.done_ns = spi_model_transmit(c.port, c.source, c.length);
    c.event = kern_event_schedule(c.done_ns, c.irq, on_block_done, &c);
}

void dma_model_disable(int channel) {
    Channel& c = at(channel);
    c.enabled = false;
    // Without its event, a block stopped early raises neither flag nor handler.
    cancel(c);
}

bool dma_model_is_enabled(int channel) {
    return at(channel).enabled;
}

bool dma_model_is_busy(int channel) {
    const Channel& c = at(channel);
    return c.enabled;
}

uint64_t dma_model_idle_time(int channel) {
    const Channel& c = at(channel);
    // An idle or looping channel has no end to wait for, so the answer is the present time.
    if(!c.enabled || c.loop) {
        return kern_time_ns();
    }
    return c.done_ns;
}

bool dma_model_tc_flag(int channel) {
    return at(channel).tc_flag;
}

void dma_model_tc_clear(int channel) {
    at(channel).tc_flag = false;
}

void dma_model_set_tc_handler(int channel, int irq, DmaModelIrqHandler handler, void* context) {
    Channel& c = at(channel);
    c.irq = irq;
    c.handler = handler;
    c.context = context;
}

void dma_model_tc_interrupt_enable(int channel, bool enabled) {
    Channel& c = at(channel);
    c.tc_irq = enabled;
    // A loop has an event only while its interrupt is on. A block keeps its event either way, and
    // raise_tc reads the switch at completion.
    if(c.loop) {
        if(enabled) {
            schedule_loop(c);
        } else {
            cancel(c);
        }
    }
}

bool dma_model_tc_interrupt_enabled(int channel) {
    return at(channel).tc_irq;
}

const uint8_t* dma_model_loop_table(int channel, size_t* length) {
    const Channel& c = at(channel);
    if(length) {
        *length = c.length;
    }
    // Null for a block channel or a stopped loop, though the length is still written.
    return c.loop && c.enabled ? c.source : nullptr;
}

uint32_t dma_model_transfers(int channel) {
    return at(channel).transfers;
}
