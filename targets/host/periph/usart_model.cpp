#include "usart_model.h"

#include "host_kernel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

struct UsartModel {
    bool enabled = false;
    uint32_t baud_rate = 115200;
    std::deque<uint64_t> start_times; // of bytes written and not yet started on the wire
    uint64_t line_free_ns = 0;        // end of the last byte's stop bit
    UsartModelWireSink sink = nullptr;
    void* sink_context = nullptr;
};

static UsartModel ports[USART_MODEL_PORTS];

UsartModel* usart_model_get(int index) {
    if(index < 0 || index >= USART_MODEL_PORTS) {
        fprintf(stderr, "usart model: no port %d\n", index);
        abort();
    }
    return &ports[index];
}

void usart_model_reset_all(void) {
    for(auto& p : ports) {
        p = UsartModel{};
    }
}

void usart_model_set_enabled(UsartModel* usart, bool enabled) {
    usart->enabled = enabled;
}

bool usart_model_is_enabled(UsartModel* usart) {
    return usart->enabled;
}

void usart_model_set_baud_rate(UsartModel* usart, uint32_t baud_rate) {
    usart->baud_rate = baud_rate ? baud_rate : 1;
}

uint32_t usart_model_get_baud_rate(UsartModel* usart) {
    return usart->baud_rate;
}

static void drop_started(UsartModel* usart, uint64_t now) {
    while(!usart->start_times.empty() && usart->start_times.front() <= now) {
        usart->start_times.pop_front();
    }
}

bool usart_model_tx_not_full(UsartModel* usart) {
    drop_started(usart, kern_time_ns());
    return usart->start_times.size() < USART_MODEL_TX_FIFO;
}

uint64_t usart_model_tx_room_time(UsartModel* usart) {
    uint64_t now = kern_time_ns();
    drop_started(usart, now);
    if(usart->start_times.size() < USART_MODEL_TX_FIFO) {
        return now;
    }
    return usart->start_times.front();
}

uint64_t usart_model_tx_idle_time(UsartModel* usart) {
    return std::max(usart->line_free_ns, kern_time_ns());
}

// The event's context carries the port and the byte: (port << 8) | byte.
static void deliver(void* context) {
    uintptr_t code = reinterpret_cast<uintptr_t>(context);
    UsartModel* usart = &ports[code >> 8];
    if(usart->sink) {
        usart->sink((uint8_t)(code & 0xFF), kern_time_ns(), usart->sink_context);
    }
}

void usart_model_tx_write(UsartModel* usart, uint8_t byte) {
    uint64_t now = kern_time_ns();
    drop_started(usart, now);
    if(!usart->enabled || usart->start_times.size() >= USART_MODEL_TX_FIFO) {
        return; // a disabled port or a full FIFO drops the write, as the peripheral does
    }
    uint64_t byte_ns = 10ull * 1000000000ull / usart->baud_rate;
    uint64_t start = std::max(now, usart->line_free_ns);
    usart->start_times.push_back(start);
    usart->line_free_ns = start + byte_ns;
    uintptr_t code = ((uintptr_t)(usart - ports) << 8) | byte;
    kern_event_schedule(usart->line_free_ns, 0, deliver, reinterpret_cast<void*>(code));
}

void usart_model_set_wire_sink(UsartModel* usart, UsartModelWireSink sink, void* context) {
    usart->sink = sink;
    usart->sink_context = context;
}
