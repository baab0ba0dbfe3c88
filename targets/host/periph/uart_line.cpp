#include "uart_line.h"

#include "host_kernel.h"

#include <algorithm>

static unsigned popcount16(uint16_t v) {
    return (unsigned)__builtin_popcount(v);
}

uint16_t uart_frame_word(uint16_t data, uint8_t word_bits, uint8_t parity) {
    if(parity == USART_MODEL_PARITY_NONE) {
        return (uint16_t)(data & ((1u << word_bits) - 1));
    }
    const uint8_t data_bits = (uint8_t)(word_bits - 1);
    const uint16_t bits = (uint16_t)(data & ((1u << data_bits) - 1));
    const unsigned ones = popcount16(bits);
    const unsigned parity_bit = parity == USART_MODEL_PARITY_EVEN ? (ones & 1) : !(ones & 1);
    return (uint16_t)(bits | (parity_bit << data_bits));
}

int uart_frame_bit(const UsartModelFrame& frame, unsigned index) {
    if(index == 0) {
        return 0;
    }
    if(index <= frame.word_bits) {
        return (frame.word >> (index - 1)) & 1;
    }
    return 1;
}

uint64_t uart_frame_end_ps(const UsartModelFrame& frame) {
    return frame.start_ps + (1u + frame.word_bits) * frame.bit_ps + frame.stop_half_bits * frame.bit_ps / 2;
}

void UartWire::push(const UsartModelFrame& frame) {
    frames_.push_back(frame);
}

void UartWire::clear() {
    frames_.clear();
}

void UartWire::forget_before(uint64_t t_ps) {
    while(!frames_.empty() && uart_frame_end_ps(frames_.front()) <= t_ps) {
        frames_.pop_front();
    }
}

int UartWire::level(uint64_t t_ps) const {
    // The last frame that starts at or before `t`.
    auto after = std::upper_bound(frames_.begin(), frames_.end(), t_ps,
                                  [](uint64_t t, const UsartModelFrame& f) { return t < f.start_ps; });
    if(after == frames_.begin()) {
        return 1;
    }
    const UsartModelFrame& f = *(after - 1);
    if(t_ps >= uart_frame_end_ps(f)) {
        return 1;
    }
    return uart_frame_bit(f, (unsigned)((t_ps - f.start_ps) / f.bit_ps));
}

bool UartWire::falling_edge(uint64_t from_ps, uint64_t* edge_ps, UsartModelFrame* frame, unsigned* boundary,
                            size_t* index) const {
    for(size_t n = 0; n < frames_.size(); n++) {
        const UsartModelFrame& f = frames_[n];
        if(f.start_ps + f.word_bits * f.bit_ps < from_ps) {
            continue; // every bit boundary where the line could fall lies before `from`
        }
        // Boundary i is the start of bit i; the start bit always falls from the mark before it.
        for(unsigned i = 0; i <= f.word_bits; i++) {
            const uint64_t t = f.start_ps + i * f.bit_ps;
            if(t < from_ps) {
                continue;
            }
            const bool falls = i == 0 || (uart_frame_bit(f, i - 1) == 1 && uart_frame_bit(f, i) == 0);
            if(falls) {
                *edge_ps = t;
                *frame = f;
                *boundary = i;
                if(index) {
                    *index = n;
                }
                return true;
            }
        }
    }
    return false;
}

uint64_t UartWire::start_after(size_t index) const {
    return index + 1 < frames_.size() ? frames_[index + 1].start_ps : UINT64_MAX;
}

static UartLineStats g_stats;

UartLineStats uart_line_stats(void) {
    return g_stats;
}

void UartReceiver::set_sink(UartCharSink sink, void* context) {
    sink_ = sink;
    sink_context_ = context;
}

void UartReceiver::configure(uint64_t bit_ps, uint8_t word_bits, uint8_t parity) {
    bit_ps_ = bit_ps ? bit_ps : 1;
    word_bits_ = word_bits;
    parity_ = parity;
}

void UartReceiver::reset() {
    if(pending_) {
        kern_event_cancel(pending_id_);
        pending_ = false;
    }
    wire_.clear();
    search_from_ps_ = kern_time_ns() * 1000;
    abr_armed_ = false;
}

void UartReceiver::frame(const UsartModelFrame& frame) {
    wire_.push(frame);
    if(!pending_) {
        look();
    }
}

void UartReceiver::autobaud_arm(uint8_t mode, UartAutobaudResult result, void* context) {
    // Detection restarts reception: the next start bit is measured.
    if(pending_) {
        kern_event_cancel(pending_id_);
        pending_ = false;
    }
    search_from_ps_ = std::max(search_from_ps_, kern_time_ns() * 1000);
    abr_armed_ = true;
    abr_mode_ = mode;
    abr_result_ = result;
    abr_context_ = context;
    look();
}

// Whether a character that starts at a frame's start has the shape a detection method measures.
static bool autobaud_shape(uint8_t mode, const UsartModelFrame& f) {
    const uint16_t data = f.word & 0xFF;
    switch(mode) {
        case USART_MODEL_AUTOBAUD_START_BIT:
            return (data & 1) == 1;
        case USART_MODEL_AUTOBAUD_FALLING_EDGE:
            return (data & 3) == 1;
        case USART_MODEL_AUTOBAUD_0X7F:
            return f.word_bits >= 8 && data == 0x7F;
        case USART_MODEL_AUTOBAUD_0X55:
            return f.word_bits >= 8 && data == 0x55;
        default:
            return false;
    }
}

void UartReceiver::look() {
    uint64_t edge;
    UsartModelFrame f;
    unsigned boundary;
    size_t index;
    if(!wire_.falling_edge(search_from_ps_, &edge, &f, &boundary, &index)) {
        return;
    }
    if(abr_armed_) {
        abr_armed_ = false;
        const bool shaped = boundary == 0 && autobaud_shape(abr_mode_, f);
        const uint64_t now_bit = abr_result_ ? abr_result_(shaped ? f.bit_ps : 0, abr_context_) : 0;
        if(now_bit) {
            bit_ps_ = now_bit;
        }
    }
    edge_ps_ = edge;
    edge_frame_ = f;
    edge_boundary_ = boundary;
    edge_index_ = index;
    const uint64_t stop_middle = edge + (1u + word_bits_) * bit_ps_ + bit_ps_ / 2;
    pending_ = true;
    pending_id_ = kern_event_schedule((stop_middle + 999) / 1000, 0, decode_event, this);
}

void UartReceiver::decode_event(void* context) {
    static_cast<UartReceiver*>(context)->decode();
}

int UartReceiver::sample(uint64_t middle_ps, bool* noise) const {
    const uint64_t spread = bit_ps_ / 16;
    const int a = wire_.level(middle_ps - spread);
    const int b = wire_.level(middle_ps);
    const int c = wire_.level(middle_ps + spread);
    if(a != b || b != c) {
        *noise = true;
    }
    return a + b + c >= 2 ? 1 : 0;
}

// A character that starts at its frame's start, with the receiver's word length, is decided by its frame
// alone when every sample lies inside the frame's own bit: receiver bit k's three samples (its middle and a
// sixteenth of the receiver's bit either side) inside frame bit k for the start and data bits, and the stop
// bit's samples after the frame's last data bit and before the next frame starts (they read the stop bit or
// the idle line, both 1). The samples then agree, and read the frame's word with no noise and no framing
// error: exactly what sampling the wire decides. How far sample k lies from the start of frame bit k,
// k * (receiver bit - frame bit) + a constant, is affine in k, so the first and the last data bit bound all
// those between.
bool UartReceiver::read_from_frame(uint16_t* word) const {
    const UsartModelFrame& f = edge_frame_;
    if(edge_boundary_ != 0 || f.word_bits != word_bits_) {
        return false;
    }
    const uint64_t s = f.start_ps;
    const uint64_t b = f.bit_ps;
    const uint64_t r = bit_ps_;
    const uint64_t spread = r / 16;
    auto inside = [&](unsigned k) {
        const uint64_t middle = s + k * r + r / 2;
        return middle - spread >= s + k * b && middle + spread < s + (k + 1) * b;
    };
    if(!inside(0) || !inside(word_bits_)) {
        return false;
    }
    const unsigned stop = word_bits_ + 1u;
    const uint64_t stop_middle = s + stop * r + r / 2;
    if(stop_middle - spread < s + stop * b || stop_middle + spread >= wire_.start_after(edge_index_)) {
        return false;
    }
    *word = (uint16_t)(f.word & ((1u << word_bits_) - 1));
    return true;
}

void UartReceiver::decode() {
    pending_ = false;
    const uint64_t e = edge_ps_;
    bool noise = false;
    auto middle = [&](unsigned k) { return e + k * bit_ps_ + bit_ps_ / 2; };
    uint16_t word = 0;
    int stop = 1;
    const uint64_t stop_middle = middle(1u + word_bits_);
    if(!read_from_frame(&word)) {
        if(sample(middle(0), &noise) != 0) {
            // Not a start bit after all (a glitch): keep looking after it.
            search_from_ps_ = middle(0);
            look();
            return;
        }
        g_stats.sampled++;
        for(unsigned k = 1; k <= word_bits_; k++) {
            word |= (uint16_t)(sample(middle(k), &noise) << (k - 1));
        }
        stop = sample(stop_middle, &noise);
    }
    g_stats.characters++;
    UartChar received{};
    received.word = word;
    received.framing_error = stop == 0;
    received.noise_error = noise;
    if(parity_ != USART_MODEL_PARITY_NONE) {
        const bool even = (popcount16(word) & 1) == 0;
        received.parity_error = parity_ == USART_MODEL_PARITY_EVEN ? !even : even;
    }
    search_from_ps_ = stop_middle;
    wire_.forget_before(search_from_ps_);
    if(sink_) {
        sink_(&received, sink_context_);
    }
    if(!pending_) {
        look();
    }
}
