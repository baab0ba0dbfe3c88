#pragma once
// One direction of an asynchronous serial line as a waveform, and a receiver that samples it.
//
// A transmitter hands over each character as a frame (start time, bit time, word, format) as soon as it is
// written; frames of one direction never overlap. The receiver looks for a falling edge, samples every bit
// at its own bit time (three samples around each bit's middle, as the chip's receiver does), checks the
// stop bit and the parity, and delivers the character at the middle of its stop bit. Two sides at the same
// rate see each other's characters; at rates that differ by more than the few percent a frame tolerates,
// the receiver sees garbage with framing and noise errors, as a real one does.
//
// Host code shared by the chip's USART models and the models of the parts on the other end of a line.

#include "usart_model.h"

#include <stdbool.h>
#include <stdint.h>

#include <cstddef>
#include <deque>

// The level of bit `index` of a frame (0 the start bit, then the word's bits, then the stop bits).
int uart_frame_bit(const UsartModelFrame& frame, unsigned index);
uint64_t uart_frame_end_ps(const UsartModelFrame& frame);
// The word of `data` in a format: the data bits, with the parity bit in the word's top bit when parity is on.
uint16_t uart_frame_word(uint16_t data, uint8_t word_bits, uint8_t parity);

class UartWire {
  public:
    void push(const UsartModelFrame& frame);
    // 1 (mark, idle) or 0 at time `t`.
    int level(uint64_t t_ps) const;
    // The first 1-to-0 transition at or after `from`; which frame it lies in (and its place on the wire,
    // which stays valid until forget_before or clear) and at which bit boundary (0: the frame's start).
    bool falling_edge(uint64_t from_ps, uint64_t* edge_ps, UsartModelFrame* frame, unsigned* boundary,
                      size_t* index = nullptr) const;
    // The start of the frame after the one at `index` (UINT64_MAX while none has been pushed).
    uint64_t start_after(size_t index) const;
    void forget_before(uint64_t t_ps);
    void clear();

  private:
    std::deque<UsartModelFrame> frames_;
};

typedef struct {
    uint16_t word;
    bool framing_error;
    bool noise_error;
    bool parity_error;
} UartChar;

// How the receivers decided the characters since the process started: every character, and those whose
// levels were looked up on the wire (the others were read from the frame that carried them).
typedef struct {
    uint64_t characters;
    uint64_t sampled;
} UartLineStats;
UartLineStats uart_line_stats(void);

typedef void (*UartCharSink)(const UartChar* received, void* context);
// Automatic rate detection: told the bit time the sender used (0 when the character did not have the
// awaited shape); returns the bit time the receiver runs at from now on (0: keep the old one).
typedef uint64_t (*UartAutobaudResult)(uint64_t sender_bit_ps, void* context);

class UartReceiver {
  public:
    void set_sink(UartCharSink sink, void* context);
    void configure(uint64_t bit_ps, uint8_t word_bits, uint8_t parity);
    uint64_t bit_ps() const {
        return bit_ps_;
    }
    // A frame the far end started (or will start) sending.
    void frame(const UsartModelFrame& frame);
    // Waits for the next character start and measures it instead of sampling at the current rate.
    void autobaud_arm(uint8_t mode, UartAutobaudResult result, void* context);
    bool autobaud_armed() const {
        return abr_armed_;
    }
    // Forgets the line and any character being received.
    void reset();

  private:
    void look();
    void decode();
    static void decode_event(void* context);
    int sample(uint64_t middle_ps, bool* noise) const;
    bool read_from_frame(uint16_t* word) const;

    UartWire wire_;
    UartCharSink sink_ = nullptr;
    void* sink_context_ = nullptr;
    uint64_t bit_ps_ = 1000000000000ull / 115200;
    uint8_t word_bits_ = 8;
    uint8_t parity_ = 0;
    uint64_t search_from_ps_ = 0;
    bool pending_ = false;
    uint64_t pending_id_ = 0;
    uint64_t edge_ps_ = 0;
    UsartModelFrame edge_frame_{}; // the frame the character's falling edge lies in
    unsigned edge_boundary_ = 0;
    size_t edge_index_ = 0; // its place on the wire
    bool abr_armed_ = false;
    uint8_t abr_mode_ = 0;
    UartAutobaudResult abr_result_ = nullptr;
    void* abr_context_ = nullptr;
};
