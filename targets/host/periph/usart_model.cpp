#include "usart_model.h"

#include "device.h"
#include "host_kernel.h"
#include "uart_line.h"

#include <algorithm>
#include <deque>

namespace {

// Exception numbers of the ports' interrupts (interrupt number + 16).
const int irq_numbers[USART_MODEL_PORTS] = {77, 78, 79, 80, 81, 149};
const char* const irq_names[USART_MODEL_PORTS] = {"USART1", "USART2", "USART3", "UART4", "UART5", "USART6"};

// Re-entries of one interrupt at one instant beyond which a handler is taken to never clear its cause.
constexpr uint32_t kIrqStormLimit = 100000;

struct RxEntry {
    uint16_t word;
};

} // namespace

struct UsartModel {
    // Configuration.
    bool enabled = false;
    bool te = true;
    bool re = true;
    uint32_t baud_rate = 115200;
    uint32_t clock_hz = 0; // 0: the rate was set directly
    bool over8 = false;
    uint8_t word_bits = 8;
    uint8_t parity = USART_MODEL_PARITY_NONE;
    uint8_t stop_half_bits = 2;
    bool rts = false;
    bool cts = false;
    // Transmitter.
    std::deque<uint64_t> start_ps; // of characters written and not yet started on the line
    uint64_t line_free_ps = 0;     // end of the last character's stop bits
    uint64_t inject_free_ps = 0;   // end of the last character injected from outside
    UsartModelWireSink sink = nullptr;
    void* sink_context = nullptr;
    // Receiver.
    UartReceiver receiver;
    std::deque<RxEntry> rx_fifo;
    uint32_t flags = 0;
    uint32_t overruns = 0;
    // Interrupts.
    uint32_t irq_enable = 0;
    UsartModelIrqHandler irq_handler = nullptr;
    void* irq_context = nullptr;
    bool irq_scheduled = false;
    uint64_t irq_storm_ns = UINT64_MAX;
    uint32_t irq_storm_count = 0;
};

namespace {

UsartModel ports[USART_MODEL_PORTS];

// What is soldered to each port; survives resets.
struct Connection {
    const UsartModelPeer* peer = nullptr;
    void* context = nullptr;
    UsartModelTxProbe probe = nullptr;
    void* probe_context = nullptr;
};
Connection connections[USART_MODEL_PORTS];

int index_of(const UsartModel* usart) {
    return (int)(usart - ports);
}

uint64_t bit_ps_of(const UsartModel* usart) {
    return usart_model_bit_ps(usart->baud_rate);
}

void on_char(const UartChar* received, void* context);

void configure_receiver(UsartModel* usart) {
    usart->receiver.configure(bit_ps_of(usart), usart->word_bits, usart->parity);
}

void rate_changed(UsartModel* usart) {
    configure_receiver(usart);
    const Connection& c = connections[index_of(usart)];
    if(c.peer && c.peer->rate_changed) {
        c.peer->rate_changed(usart->baud_rate, c.context);
    }
}

bool irq_condition(const UsartModel* usart) {
    const uint32_t f = usart->flags;
    const uint32_t e = usart->irq_enable;
    if((e & USART_MODEL_IRQ_RX) && (!usart->rx_fifo.empty() || (f & USART_MODEL_FLAG_ORE))) {
        return true;
    }
    if((e & USART_MODEL_IRQ_ERROR) &&
       (f & (USART_MODEL_FLAG_FE | USART_MODEL_FLAG_NE | USART_MODEL_FLAG_ORE))) {
        return true;
    }
    return (e & USART_MODEL_IRQ_PARITY) && (f & USART_MODEL_FLAG_PE);
}

void irq_entry(void* context);

void evaluate_irq(UsartModel* usart) {
    if(usart->irq_scheduled || !usart->irq_handler || !irq_condition(usart)) {
        return;
    }
    usart->irq_scheduled = true;
    kern_event_schedule(kern_time_ns(), irq_numbers[index_of(usart)], irq_entry, usart);
}

void irq_entry(void* context) {
    UsartModel* usart = static_cast<UsartModel*>(context);
    usart->irq_scheduled = false;
    if(!usart->irq_handler || !irq_condition(usart)) {
        return;
    }
    const uint64_t now = kern_time_ns();
    if(now == usart->irq_storm_ns) {
        if(++usart->irq_storm_count > kIrqStormLimit) {
            hostdev_fail("%s: the interrupt handler never clears what raises it", irq_names[index_of(usart)]);
        }
    } else {
        usart->irq_storm_ns = now;
        usart->irq_storm_count = 0;
    }
    usart->irq_handler(usart->irq_context);
    evaluate_irq(usart);
}

void on_char(const UartChar* received, void* context) {
    UsartModel* usart = static_cast<UsartModel*>(context);
    if(!usart->enabled || !usart->re) {
        return;
    }
    if(usart->rx_fifo.size() >= USART_MODEL_RX_FIFO) {
        usart->flags |= USART_MODEL_FLAG_ORE;
        usart->overruns++;
        evaluate_irq(usart);
        return;
    }
    usart->rx_fifo.push_back(RxEntry{received->word});
    if(received->framing_error) {
        usart->flags |= USART_MODEL_FLAG_FE;
    }
    if(received->noise_error) {
        usart->flags |= USART_MODEL_FLAG_NE;
    }
    if(received->parity_error) {
        usart->flags |= USART_MODEL_FLAG_PE;
    }
    evaluate_irq(usart);
}

uint64_t on_autobaud(uint64_t sender_bit_ps, void* context) {
    UsartModel* usart = static_cast<UsartModel*>(context);
    if(sender_bit_ps == 0) {
        usart->flags |= USART_MODEL_FLAG_ABRE;
        return 0;
    }
    // The peripheral measures the bit time in kernel clock periods and writes the divider from it.
    const uint32_t clock = usart->clock_hz ? usart->clock_hz : 160000000u;
    const uint64_t periods = (sender_bit_ps * clock + 500000000000ull) / 1000000000000ull;
    const uint64_t divider = usart->over8 ? periods * 2 : periods;
    if(divider < 16 || divider > 0xFFFF) {
        usart->flags |= USART_MODEL_FLAG_ABRE;
        return 0;
    }
    usart->clock_hz = clock;
    usart->baud_rate = usart->over8 ? (uint32_t)(2ull * clock / divider) : (uint32_t)(clock / divider);
    usart->flags |= USART_MODEL_FLAG_ABRF;
    const Connection& c = connections[index_of(usart)];
    if(c.peer && c.peer->rate_changed) {
        c.peer->rate_changed(usart->baud_rate, c.context);
    }
    return bit_ps_of(usart);
}

void drop_started(UsartModel* usart, uint64_t now_ps) {
    while(!usart->start_ps.empty() && usart->start_ps.front() <= now_ps) {
        usart->start_ps.pop_front();
    }
}

// The event's context carries the port and the byte: (port << 8) | byte.
void deliver(void* context) {
    uintptr_t code = reinterpret_cast<uintptr_t>(context);
    UsartModel* usart = &ports[code >> 8];
    if(usart->sink) {
        usart->sink((uint8_t)(code & 0xFF), kern_time_ns(), usart->sink_context);
    }
}

} // namespace

uint64_t usart_model_bit_ps(uint32_t baud_rate) {
    const uint64_t rate = baud_rate ? baud_rate : 1;
    return (1000000000000ull + rate / 2) / rate;
}

UsartModel* usart_model_get(int index) {
    if(index < 0 || index >= USART_MODEL_PORTS) {
        hostdev_fail("usart model: no port %d", index);
    }
    return &ports[index];
}

int usart_model_index(const UsartModel* usart) {
    return index_of(usart);
}

int usart_model_irq_number(int index) {
    usart_model_get(index);
    return irq_numbers[index];
}

void usart_model_reset_all(void) {
    for(int i = 0; i < USART_MODEL_PORTS; i++) {
        UsartModel& p = ports[i];
        p.~UsartModel();
        new(&p) UsartModel{};
        p.receiver.set_sink(on_char, &p);
        configure_receiver(&p);
        kern_irq_set_name(irq_numbers[i], irq_names[i]);
    }
    for(const Connection& c : connections) {
        if(c.peer && c.peer->power_on) {
            c.peer->power_on(c.context);
        }
    }
}

void usart_model_set_enabled(UsartModel* usart, bool enabled) {
    if(usart->enabled && !enabled) {
        // Disabling the port stops its receiver: what was being received and the FIFO are gone.
        usart->rx_fifo.clear();
        usart->flags = 0;
        usart->receiver.reset();
    }
    usart->enabled = enabled;
}

bool usart_model_is_enabled(UsartModel* usart) {
    return usart->enabled;
}

void usart_model_set_directions(UsartModel* usart, bool transmitter, bool receiver) {
    usart->te = transmitter;
    usart->re = receiver;
}

void usart_model_set_baud_rate(UsartModel* usart, uint32_t baud_rate) {
    usart->baud_rate = baud_rate ? baud_rate : 1;
    usart->clock_hz = 0;
    rate_changed(usart);
}

void usart_model_set_divider(UsartModel* usart, uint32_t clock_hz, uint32_t divider, bool over8) {
    if(divider == 0) {
        hostdev_fail("usart model: divider 0");
    }
    usart->clock_hz = clock_hz;
    usart->over8 = over8;
    usart->baud_rate = over8 ? (uint32_t)(2ull * clock_hz / divider) : clock_hz / divider;
    if(usart->baud_rate == 0) {
        usart->baud_rate = 1;
    }
    rate_changed(usart);
}

uint32_t usart_model_get_baud_rate(UsartModel* usart) {
    return usart->baud_rate;
}

void usart_model_set_format(UsartModel* usart, uint8_t word_bits, uint8_t parity, uint8_t stop_half_bits) {
    usart->word_bits = word_bits;
    usart->parity = parity;
    usart->stop_half_bits = stop_half_bits;
    configure_receiver(usart);
}

void usart_model_set_flow_control(UsartModel* usart, bool rts, bool cts) {
    usart->rts = rts;
    usart->cts = cts;
}

bool usart_model_get_rts(UsartModel* usart) {
    return usart->rts;
}

bool usart_model_get_cts(UsartModel* usart) {
    return usart->cts;
}

bool usart_model_tx_not_full(UsartModel* usart) {
    drop_started(usart, kern_time_ns() * 1000);
    return usart->start_ps.size() < USART_MODEL_TX_FIFO;
}

uint64_t usart_model_tx_room_time(UsartModel* usart) {
    const uint64_t now = kern_time_ns();
    drop_started(usart, now * 1000);
    if(usart->start_ps.size() < USART_MODEL_TX_FIFO) {
        return now;
    }
    return (usart->start_ps.front() + 999) / 1000;
}

uint64_t usart_model_tx_idle_time(UsartModel* usart) {
    return std::max((usart->line_free_ps + 999) / 1000, kern_time_ns());
}

void usart_model_tx_write(UsartModel* usart, uint8_t byte) {
    const uint64_t now_ps = kern_time_ns() * 1000;
    drop_started(usart, now_ps);
    if(!usart->enabled || !usart->te || usart->start_ps.size() >= USART_MODEL_TX_FIFO) {
        return; // a disabled port or a full FIFO drops the write, as the peripheral does
    }
    UsartModelFrame frame{};
    frame.start_ps = std::max(now_ps, usart->line_free_ps);
    frame.bit_ps = bit_ps_of(usart);
    frame.word_bits = usart->word_bits;
    frame.parity = usart->parity;
    frame.stop_half_bits = usart->stop_half_bits;
    frame.word = uart_frame_word(byte, usart->word_bits, usart->parity);
    usart->start_ps.push_back(frame.start_ps);
    usart->line_free_ps = uart_frame_end_ps(frame);
    const Connection& c = connections[index_of(usart)];
    if(c.peer && c.peer->tx_frame) {
        c.peer->tx_frame(&frame, c.context);
    }
    if(c.probe) {
        c.probe(byte, (usart->line_free_ps + 999) / 1000, c.probe_context);
    }
    if(usart->sink) {
        uintptr_t code = ((uintptr_t)index_of(usart) << 8) | byte;
        kern_event_schedule((usart->line_free_ps + 999) / 1000, 0, deliver, reinterpret_cast<void*>(code));
    }
}

void usart_model_set_wire_sink(UsartModel* usart, UsartModelWireSink sink, void* context) {
    usart->sink = sink;
    usart->sink_context = context;
}

bool usart_model_rx_not_empty(UsartModel* usart) {
    return !usart->rx_fifo.empty();
}

uint16_t usart_model_rx_read(UsartModel* usart) {
    if(usart->rx_fifo.empty()) {
        return 0;
    }
    const uint16_t word = usart->rx_fifo.front().word;
    usart->rx_fifo.pop_front();
    return word;
}

void usart_model_rx_flush(UsartModel* usart) {
    usart->rx_fifo.clear();
}

uint32_t usart_model_get_flags(UsartModel* usart) {
    return usart->flags | (usart->rx_fifo.empty() ? 0 : USART_MODEL_FLAG_RXNE);
}

void usart_model_clear_flags(UsartModel* usart, uint32_t flags) {
    usart->flags &= ~flags;
}

void usart_model_autobaud_start(UsartModel* usart, uint8_t mode) {
    usart->flags &= ~(USART_MODEL_FLAG_ABRF | USART_MODEL_FLAG_ABRE);
    if(mode > USART_MODEL_AUTOBAUD_0X55) {
        usart->flags |= USART_MODEL_FLAG_ABRE;
        return;
    }
    usart->receiver.autobaud_arm(mode, on_autobaud, usart);
}

uint32_t usart_model_rx_overruns(UsartModel* usart) {
    return usart->overruns;
}

void usart_model_set_irq_handler(UsartModel* usart, UsartModelIrqHandler handler, void* context) {
    usart->irq_handler = handler;
    usart->irq_context = context;
    evaluate_irq(usart);
}

void usart_model_set_irq_enable(UsartModel* usart, uint32_t enables) {
    usart->irq_enable = enables;
    evaluate_irq(usart);
}

uint32_t usart_model_get_irq_enable(UsartModel* usart) {
    return usart->irq_enable;
}

void usart_model_connect(UsartModel* usart, const UsartModelPeer* peer, void* context) {
    Connection& c = connections[index_of(usart)];
    c.peer = peer;
    c.context = context;
}

void usart_model_set_tx_probe(UsartModel* usart, UsartModelTxProbe probe, void* context) {
    Connection& c = connections[index_of(usart)];
    c.probe = probe;
    c.probe_context = context;
}

void usart_model_rx_frame(UsartModel* usart, const UsartModelFrame* frame) {
    usart->receiver.frame(*frame);
}

void usart_model_rx_inject(UsartModel* usart, uint8_t byte) {
    UsartModelFrame frame{};
    frame.bit_ps = bit_ps_of(usart);
    frame.word_bits = usart->word_bits;
    frame.parity = usart->parity;
    frame.stop_half_bits = usart->stop_half_bits;
    frame.word = uart_frame_word(byte, usart->word_bits, usart->parity);
    // Characters from the outside queue up behind each other on the line.
    frame.start_ps = std::max(kern_time_ns() * 1000, usart->inject_free_ps);
    usart->inject_free_ps = uart_frame_end_ps(frame);
    usart->receiver.frame(frame);
}
