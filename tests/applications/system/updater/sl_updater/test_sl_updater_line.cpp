// The updater against a scripted far end on the co-processor's port, for line timings the stand-in does not
// produce by itself: text arriving while a failed attempt winds down, and a flood while the loop is held.

#include "sl_updater_fixture.h"
#include "test_data.h"

#include "core/memmgr.h"
#include "gpio_model.h"
#include "uart_line.h"
#include "usart_model.h"

#include <deque>

namespace {

// A bootloader made of a script: it hears the reset line and the chip's characters and answers as the
// test says.
class ScriptedBootloader {
  public:
    // Called for every character the chip sends, with the session (1 from the first bootloader start).
    std::function<void(ScriptedBootloader&, uint8_t)> on_char;
    // Called when the reset line falls (the part is reset).
    std::function<void(ScriptedBootloader&, bool to_bootloader_next)> on_reset;
    uint32_t session = 0;
    std::string heard; // everything received in the current session
    uint32_t rate = 115200;

    void attach() {
        usart_ = usart_model_get(ZeliHalSerialIdUsart2);
        receiver_ = UartReceiver{};
        receiver_.set_sink(on_received, this);
        set_rate(115200);
        usart_model_connect(usart_, &kPeer, this);
        gpio_model_drive(ZELI_HAL_GPIO_917_RST_PORT, ZELI_HAL_GPIO_917_RST_PIN, GpioModelDriveHigh);
        gpio_model_drive(ZELI_HAL_GPIO_917_SWO_PORT, ZELI_HAL_GPIO_917_SWO_PIN, GpioModelDriveHigh);
        gpio_model_watch(ZELI_HAL_GPIO_917_RST_PORT, ZELI_HAL_GPIO_917_RST_PIN, on_line, this);
    }
    void set_rate(uint32_t baud) {
        rate = baud;
        receiver_.configure(usart_model_bit_ps(baud), 8, USART_MODEL_PARITY_NONE);
    }
    // Returns when the text's last character has fully arrived, in nanoseconds.
    uint64_t send(const std::string& text) {
        for(char c : text) {
            UsartModelFrame f{};
            f.start_ps = std::max(kern_time_ns() * 1000, line_free_ps_);
            f.bit_ps = usart_model_bit_ps(rate);
            f.word = (uint8_t)c;
            f.word_bits = 8;
            f.stop_half_bits = 2;
            line_free_ps_ = uart_frame_end_ps(f);
            usart_model_rx_frame(usart_, &f);
        }
        return (line_free_ps_ + 999) / 1000;
    }

  private:
    static void on_received(const UartChar* c, void* context) {
        auto* self = static_cast<ScriptedBootloader*>(context);
        self->heard.push_back((char)c->word);
        if(self->on_char) {
            self->on_char(*self, (uint8_t)c->word);
        }
    }
    static void tx_frame(const UsartModelFrame* frame, void* context) {
        static_cast<ScriptedBootloader*>(context)->receiver_.frame(*frame);
    }
    static void on_line(int, int, bool level, void* context) {
        auto* self = static_cast<ScriptedBootloader*>(context);
        const bool boot_select_low = !gpio_model_read(ZELI_HAL_GPIO_917_SWO_PORT, ZELI_HAL_GPIO_917_SWO_PIN);
        if(!level) {
            if(self->on_reset) {
                self->on_reset(*self, boot_select_low);
            }
            return;
        }
        if(boot_select_low) {
            self->session++;
            self->heard.clear();
            self->set_rate(115200);
        }
    }
    static constexpr UsartModelPeer kPeer = {tx_frame, nullptr, nullptr};
    UsartModel* usart_ = nullptr;
    UartReceiver receiver_;
    uint64_t line_free_ps_ = 0;
};

ScriptedBootloader scripted;

class SlUpdaterLineTest : public SlUpdaterTest {
  protected:
    void SetUp() override {
        SlUpdaterTest::SetUp();
        si917_standin_detach();
        put("/ext/m4.rps", test_pattern(5000, 9));
    }
};

} // namespace

// A failed attempt's last text (here a prompt that comes while the part is being reset at the end) must
// not be taken for an answer in the next attempt.
TEST_F(SlUpdaterLineTest, NothingOfAFailedAttemptCarriesIntoTheNext) {
    run([](Storage*) {
        struct Seen {
            uint64_t prompt_end_ns = 0; // when this session's prompt has fully arrived at the chip
            bool early_leader = false;  // 'U' came before that
            bool leader = false;
        };
        static Seen seen[3];
        scripted = ScriptedBootloader{};
        scripted.attach();
        scripted.on_reset = [](ScriptedBootloader& b, bool to_bootloader) {
            if(!to_bootloader && b.session == 1) {
                b.send("\r\nEnter 'U' to continue\r\n"); // arrives while the first attempt winds down
            }
        };
        scripted.on_char = [](ScriptedBootloader& b, uint8_t c) {
            Seen& s = seen[b.session];
            if(b.session == 2 && c == 0x00 && !s.prompt_end_ns) {
                s.prompt_end_ns = b.send("\r\nEnter 'U'"); // the dialogue may answer once this is in
            } else if(c == 'U') {
                (s.prompt_end_ns && kern_time_ns() > s.prompt_end_ns ? s.leader : s.early_leader) = true;
            }
        };
        SlUpdater* updater = sl_updater_alloc();
        // Session 1 stays silent: the watchdog ends the attempt.
        EXPECT_EQ(sl_updater_run(updater, "/ext/m4.rps", false, 15, 0), SlUpdaterStatusFailure);
        EXPECT_EQ(sl_updater_run(updater, "/ext/m4.rps", false, 15, 1), SlUpdaterStatusFailure);
        sl_updater_free(updater);
        EXPECT_NE(seen[2].prompt_end_ns, 0u);
        EXPECT_FALSE(seen[2].early_leader) << "'U' went out before this session's prompt";
        EXPECT_TRUE(seen[2].leader);
    });
}

// The loop holds still for 10 ms before choosing the image type; a flood of text meanwhile overfills the
// 512-byte receive buffer. The surplus is counted and dropped, and the attempt goes on to its end.
TEST_F(SlUpdaterLineTest, BytesBeyondTheReceiveBufferAreCountedAndDropped) {
    FirmwareRun result = run([](Storage*) {
        scripted = ScriptedBootloader{};
        scripted.attach();
        static int leaders = 0;
        leaders = 0;
        scripted.on_char = [](ScriptedBootloader& b, uint8_t c) {
            const std::string& h = b.heard;
            if(c == 0x00 && h.size() == 1) {
                b.send("Enter 'U'\r\n");
            } else if(c == 'U' && b.rate == 115200) {
                b.send("Change UART Baud Rate\r\n");
            } else if(c == 'b') {
                b.send("5 115200\r\n");
            } else if(c == '4' && b.rate == 115200) {
                b.set_rate(921600);
            } else if(c == 'U') {
                leaders++;
                if(leaders == 1) {
                    b.send("U");
                } else if(leaders == 2) {
                    b.send("Baud Rate was updated successfully!");
                } else if(leaders == 3) {
                    b.send("\r\nEnter Next Command\r\n" + std::string(3000, 'x'));
                }
            }
        };
        SlUpdater* updater = sl_updater_alloc();
        EXPECT_EQ(sl_updater_run(updater, "/ext/m4.rps", false, 15, 0), SlUpdaterStatusFailure);
        sl_updater_free(updater);
        EXPECT_NE(scripted.heard.find('4', scripted.heard.find("UUU")), std::string::npos)
            << "the dialogue went on to choose the image type";
    });
    const std::string line = "[W][SlUpdater] \e[0mReceive buffer full: ";
    const size_t at = result.console.find(line);
    ASSERT_NE(at, std::string::npos) << result.console;
    // At 921600 baud about 92 bytes arrive per millisecond while the loop is held (the 10 ms and the log
    // line after them); what the buffer cannot hold is lost.
    const unsigned long dropped = std::stoul(result.console.substr(at + line.size()));
    EXPECT_GE(dropped, 300u) << result.console;
    EXPECT_LE(dropped, 3000u - 512u);
    EXPECT_TRUE(result.console_has("[I][SlUpdater] \e[0mImage type set to: 4\r\n")) << result.console;
    EXPECT_TRUE(result.console_has("Watchdog expired")) << result.console;
}

// A far end that keeps talking without ever giving the awaited prompt must not grow the receive text until
// the heap is gone; a prompt at the end of the chatter is still found.
TEST_F(SlUpdaterLineTest, EndlessChatterIsBoundedAndAPromptAfterItIsStillSeen) {
    FirmwareRun result = run([](Storage*) {
        scripted = ScriptedBootloader{};
        scripted.attach();
        scripted.on_char = [](ScriptedBootloader& b, uint8_t c) {
            if(c == 0x00 && b.heard.size() == 1) {
                b.send("Enter 'U'\r\n");
            } else if(c == 'U' && b.heard.find('b') == std::string::npos) {
                b.send(std::string(40000, 'x') + "Change UART Baud Rate\r\n");
            }
        };
        const size_t free_before = xPortGetFreeHeapSize();
        SlUpdater* updater = sl_updater_alloc();
        EXPECT_EQ(sl_updater_run(updater, "/ext/m4.rps", false, 15, 0), SlUpdaterStatusFailure);
        sl_updater_free(updater);
        EXPECT_NE(scripted.heard.find('b'), std::string::npos) << "the prompt after the chatter was seen";
        EXPECT_LT(free_before - xPortGetMinimumEverFreeHeapSize(), 20000u)
            << "the chatter was kept instead of dropped";
    });
    EXPECT_TRUE(result.child_ok) << result.failure;
    EXPECT_TRUE(
        result.console_has("[W][SlUpdater] \e[0mReceive text over 4096 bytes: keeping the last 256\r\n"))
        << result.console;
}
