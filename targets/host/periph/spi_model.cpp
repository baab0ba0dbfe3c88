/*
 * Models each serial port as a line that is busy until a computed time. A transmit works out start
 * and end from the configured clock, hands the bytes to the port's sink straight away with the
 * start time, and returns the end time without advancing the clock. A reset also disables the
 * ports and drops their sinks.
 */
#include "spi_model.h"

#include "device.h"
#include "host_kernel.h"

#include <algorithm>

namespace {

struct Port {
    uint32_t clock_hz = 1000000;
    unsigned bits_per_clock = 1;
    bool enabled = false;
    uint64_t busy_until = 0;
    uint32_t overlaps = 0;
    SpiModelSink sink = nullptr;
    void* sink_context = nullptr;
};

Port ports[SpiModelPortCount];

Port& at(SpiModelPort port) {
    if((int)port < 0 || port >= SpiModelPortCount) {
        hostdev_fail("spi model: no port %d", (int)port);
    }
    return ports[port];
}

} // namespace

void spi_model_reset_all(void) {
    for(auto& p : ports) {
        p = Port{};
    }
}

void spi_model_configure(SpiModelPort port, uint32_t clock_hz, unsigned bits_per_clock) {
    Port& p = at(port);
    // Zero becomes 1 here and below, as transmit divides by both values.
    p.clock_hz = clock_hz ? clock_hz : 1;
    p.bits_per_clock = bits_per_clock ? bits_per_clock : 1;
}

void spi_model_enable(SpiModelPort port, bool enabled) {
    at(port).enabled = enabled;
}

bool spi_model_is_enabled(SpiModelPort port) {
    return at(port).enabled;
}

uint32_t spi_model_clock_hz(SpiModelPort port) {
    return at(port).clock_hz;
}

uint64_t spi_model_transmit(SpiModelPort port, const uint8_t* data, size_t size) {
    Port& p = at(port);
    const uint64_t now = kern_time_ns();
    if(!p.enabled || size == 0) {
        return now;
    }
    // An overlapping transfer is counted but not lost: it queues behind the one going out.
    if(p.busy_until > now) {
        p.overlaps++;
    }
    const uint64_t start = std::max(now, p.busy_until);
    const uint64_t clocks = (uint64_t)size * 8 / p.bits_per_clock;
    // Rounds up to a whole nanosecond: 1 byte at 3 MHz, one bit per clock, is 8 clocks or 2666.67
    // ns, so 2667.
    p.busy_until = start + (clocks * 1000000000ull + p.clock_hz - 1) / p.clock_hz;
    if(p.sink) {
        p.sink(data, size, start, p.sink_context);
    }
    return p.busy_until;
}

uint64_t spi_model_idle_time(SpiModelPort port) {
    return std::max(at(port).busy_until, kern_time_ns());
}

void spi_model_set_sink(SpiModelPort port, SpiModelSink sink, void* context) {
    at(port).sink = sink;
    at(port).sink_context = context;
}

uint32_t spi_model_overlaps(SpiModelPort port) {
    return at(port).overlaps;
}
