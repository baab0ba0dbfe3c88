// The line receiver: characters decided from their own frame and those sampled off the wire give what a
// receiver that samples every bit decides, whichever way each character is taken.

#include "targets/host/kernel/kernel_scenario.h"
#include "uart_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint64_t kBitPs = 8000000; // 125 kbaud

UsartModelFrame frame(uint64_t start_ps, uint64_t bit_ps, uint16_t word, uint8_t word_bits = 8,
                      uint8_t stop_half_bits = 2) {
    UsartModelFrame f{};
    f.start_ps = start_ps;
    f.bit_ps = bit_ps;
    f.word = word;
    f.word_bits = word_bits;
    f.stop_half_bits = stop_half_bits;
    return f;
}

// A character as the test writes it: the word, then F (framing error), N (noise), P (parity error).
std::string describe(const UartChar& c) {
    char text[16];
    snprintf(text, sizeof(text), "%02X%s%s%s", c.word, c.framing_error ? "F" : "", c.noise_error ? "N" : "",
             c.parity_error ? "P" : "");
    return text;
}

struct Case {
    const char* what;
    std::vector<UsartModelFrame> frames;
    uint64_t receiver_bit_ps;
    uint8_t word_bits;
    uint8_t parity;
    std::vector<std::string> received;
    uint64_t sampled; // characters whose levels were looked up on the wire
};

TEST(UartLine, CharactersReadFromTheirFrameAgreeWithSampling) {
    const uint64_t b = kBitPs;
    const Case cases[] = {
        {"back to back at the receiver's rate",
         {frame(0, b, 0x41), frame(10 * b, b, 0x42)},
         b,
         8,
         0,
         {"41", "42"},
         0},
        // Within the tolerance of a frame: every sample still inside its own bit.
        {"a sender 0.2 % faster", {frame(0, b, 0x5A)}, b + b / 500, 8, 0, {"5A"}, 0},
        // 6 % off: the last data bit's later samples fall on the stop bit.
        {"a sender 6 % faster", {frame(0, b, 0x00)}, b + b * 6 / 100, 8, 0, {"80N"}, 1},
        {"with idle time between", {frame(b, b, 0x00), frame(40 * b, b, 0xFF)}, b, 8, 0, {"00", "FF"}, 0},
        // Half a stop bit: the stop bit's middle falls on the next frame's start bit, so the first
        // character needs the wire (a framing error with noise); the second stands alone.
        {"a short stop bit against the next start bit",
         {frame(0, b, 0x55, 8, 1), frame(9 * b + b / 2, b, 0x55, 8, 1)},
         b,
         8,
         0,
         {"55FN", "55"},
         1},
        // Twice the receiver's rate: the middle of receiver bit k is the start of the sender's bit 2k+1
        // (zeros up to bit 8, then the stop bit and the idle line), the first sample lies in bit 2k: they
        // disagree where bit 8 meets the stop bit.
        {"a sender twice as fast", {frame(0, b, 0x00)}, 2 * b, 8, 0, {"F8N"}, 1},
        {"seven bits with even parity",
         {frame(0, b, uart_frame_word(0x31, 8, USART_MODEL_PARITY_EVEN))},
         b,
         8,
         USART_MODEL_PARITY_EVEN,
         {"B1"},
         0},
        {"a wrong parity bit", {frame(0, b, 0x31)}, b, 8, USART_MODEL_PARITY_EVEN, {"31P"}, 0},
        {"a receiver set for seven bits", {frame(0, b, 0x41)}, b, 7, 0, {"41F"}, 1},
    };
    for(const Case& c : cases) {
        std::vector<std::string> got;
        UartLineStats before{}, after{};
        UartReceiver receiver;
        Scenario scenario;
        TestTask task;
        scenario.run([&] {
            task.create("line", 5, [&] {
                receiver.set_sink(
                    [](const UartChar* ch, void* out) {
                        static_cast<std::vector<std::string>*>(out)->push_back(describe(*ch));
                    },
                    &got);
                receiver.configure(c.receiver_bit_ps, c.word_bits, c.parity);
                before = uart_line_stats();
                for(const UsartModelFrame& f : c.frames) {
                    receiver.frame(f);
                }
                kern_task_delay(10);
                after = uart_line_stats();
                kern_end_run(KernExitNone);
            });
        });
        EXPECT_EQ(got, c.received) << c.what;
        EXPECT_EQ(after.characters - before.characters, c.received.size()) << c.what;
        EXPECT_EQ(after.sampled - before.sampled, c.sampled) << c.what;
    }
}

} // namespace
