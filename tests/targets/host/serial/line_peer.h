#pragma once
// A far end for a port of the chip in tests: records the characters the port sends (with their line
// timing) and sends characters of its own at any rate and format.

#include "uart_line.h"
#include "usart_model.h"
#include "host_kernel.h"

#include <algorithm>
#include <string>
#include <vector>

class LinePeer {
  public:
    std::vector<UsartModelFrame> sent_by_port;

    void connect(int port) {
        usart_ = usart_model_get(port);
        usart_model_connect(usart_, &kPeer, this);
    }
    // Sends `bytes` back to back at `baud`, from now (behind anything still going out).
    void send(const std::string& bytes, uint32_t baud, uint8_t word_bits = 8,
              uint8_t parity = USART_MODEL_PARITY_NONE) {
        for(char c : bytes) {
            send_word(uart_frame_word((uint8_t)c, word_bits, parity), baud, word_bits, parity);
        }
    }
    // One character with any word (a wrong parity bit, for instance).
    void send_word(uint16_t word, uint32_t baud, uint8_t word_bits, uint8_t parity) {
        UsartModelFrame f{};
        f.start_ps = std::max(kern_time_ns() * 1000, line_free_ps_);
        f.bit_ps = usart_model_bit_ps(baud);
        f.word = word;
        f.word_bits = word_bits;
        f.parity = parity;
        f.stop_half_bits = 2;
        line_free_ps_ = uart_frame_end_ps(f);
        usart_model_rx_frame(usart_, &f);
    }
    // The bytes the port sent.
    std::string text() const {
        std::string s;
        for(const UsartModelFrame& f : sent_by_port) {
            s.push_back((char)(f.word & 0xFF));
        }
        return s;
    }

  private:
    static void tx_frame(const UsartModelFrame* frame, void* context) {
        static_cast<LinePeer*>(context)->sent_by_port.push_back(*frame);
    }
    static constexpr UsartModelPeer kPeer = {tx_frame, nullptr, nullptr};
    UsartModel* usart_ = nullptr;
    uint64_t line_free_ps_ = 0;
};
