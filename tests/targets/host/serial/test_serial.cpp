// The serial ports on the simulated chip: transmission timing, reception through the interrupt callback,
// rates that do not match, automatic rate detection, error flags, and the misuse checks. Every body runs on
// a thread of a fresh boot of the image; a test peer sits on the far end of the co-processor's port.

#include "zeli_hal_serial.h"
#include "zeli_hal_serial_control.h"

#include "core/kernel.h"
#include "firmware_run.h"
#include "line_peer.h"
#include "misuse.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// What the receive callback saw.
struct Received {
    std::string bytes;
    uint32_t events = 0; // every event bit seen
    std::vector<uint32_t> calls;
};
Received received;

void on_rx(ZeliHalSerialHandle* handle, ZeliHalSerialRxEvent events, void* context) {
    EXPECT_EQ(context, &received);
    received.events |= events;
    received.calls.push_back(events);
    while(zeli_hal_serial_rx_available(handle)) {
        received.bytes.push_back((char)zeli_hal_serial_rx(handle));
    }
}

// Acquires and opens the co-processor's port at `baud` with the callback on.
ZeliHalSerialHandle* open_port(uint32_t baud, bool report_errors) {
    ZeliHalSerialHandle* h = zeli_hal_serial_control_acquire(ZeliHalSerialIdUsart2);
    EXPECT_NE(h, nullptr);
    zeli_hal_serial_init(h, baud);
    zeli_hal_serial_set_rx_callback(h, on_rx, &received);
    zeli_hal_serial_async_rx_start(h, report_errors);
    return h;
}

void run_clean(std::function<void()> body) {
    FirmwareRun run = firmware_run_service(std::move(body));
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_FALSE(run.crashed) << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << run.console << run.report;
}

LinePeer peer;

} // namespace

TEST(Serial, TransmissionTakesTenBitTimesPerByte) {
    run_clean([] {
        peer.connect(ZeliHalSerialIdUsart2);
        ZeliHalSerialHandle* h = open_port(115200, false);
        const std::string text = "0123456789abcdef"; // twice the FIFO
        const uint64_t before = kern_time_ns();
        EXPECT_EQ(zeli_hal_serial_tx(h, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                     ZeliWaitForever),
                  text.size());
        const uint64_t after = kern_time_ns();
        ASSERT_EQ(peer.text(), text);
        const uint64_t bit = usart_model_bit_ps(zeli_hal_serial_get_baud_rate(h));
        for(size_t i = 1; i < peer.sent_by_port.size(); i++) {
            EXPECT_EQ(peer.sent_by_port[i].start_ps - peer.sent_by_port[i - 1].start_ps, 10 * bit);
        }
        // The call returns once the last byte is in the FIFO: eight bytes (plus the shift register) are
        // still to go, so it took about 16 - 9 = 7 byte times.
        EXPECT_NEAR((double)(after - before), 7 * 10 * bit / 1000.0, 2 * 10 * bit / 1000.0);
        zeli_hal_serial_async_rx_stop(h);
        zeli_hal_serial_control_release(h);
    });
}

TEST(Serial, TransmitTimeouts) {
    run_clean([] {
        peer.connect(ZeliHalSerialIdUsart2);
        ZeliHalSerialHandle* h = open_port(9600, false);
        std::string text(100, 'x');
        const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
        EXPECT_EQ(zeli_hal_serial_tx(h, data, text.size(), 0), 0u);
        // At 9600 baud a byte takes 1.04 ms: in 10 ms the FIFO and about nine more bytes go.
        const size_t some = zeli_hal_serial_tx(h, data, text.size(), 10);
        EXPECT_GT(some, 9u);
        EXPECT_LT(some, 30u);
        EXPECT_EQ(zeli_hal_serial_tx(h, data, text.size(), ZeliWaitForever), text.size());
        zeli_hal_serial_control_release(h);
    });
}

TEST(Serial, ReceptionThroughTheInterruptCallback) {
    struct Case {
        uint32_t port_rate;
        uint32_t peer_rate;
        bool clean; // the text arrives intact, without error events
    };
    // A frame tolerates a few percent between the two clocks; beyond that the receiver sees garbage.
    const std::vector<Case> cases = {
        {115200, 115200, true},  {921600, 921600, true},  {115200, 118000, true},  {115200, 112000, true},
        {115200, 921600, false}, {921600, 115200, false}, {115200, 230400, false}, {460800, 230400, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.port_rate) + " receiving " + std::to_string(c.peer_rate));
        run_clean([&c] {
            received = Received{};
            peer.connect(ZeliHalSerialIdUsart2);
            ZeliHalSerialHandle* h = open_port(c.port_rate, true);
            const std::string text = "Enter Next Command\r\n";
            peer.send(text, c.peer_rate);
            zeli_delay_ms(10);
            const uint32_t errors = ZeliHalSerialRxEventFrameError | ZeliHalSerialRxEventNoiseError;
            if(c.clean) {
                EXPECT_EQ(received.bytes, text);
                EXPECT_EQ(received.events & errors, 0u);
            } else {
                EXPECT_NE(received.bytes, text);
                EXPECT_NE(received.events & errors, 0u) << "garbage comes with framing or noise errors";
            }
            zeli_hal_serial_async_rx_stop(h);
            zeli_hal_serial_control_release(h);
        });
    }
}

TEST(Serial, FramingErrorIsCollectedWithTheData) {
    for(bool report : {true, false}) {
        run_clean([report] {
            received = Received{};
            peer.connect(ZeliHalSerialIdUsart2);
            ZeliHalSerialHandle* h = open_port(115200, report);
            // A character whose stop bit is low: eight ones and a ninth bit 0, read as an 8-bit character.
            peer.send_word(0x0FF, 115200, 9, USART_MODEL_PARITY_NONE);
            zeli_delay_ms(2);
            EXPECT_EQ(received.bytes, "\xFF");
            // With error reporting the flag rides on the data interrupt; either way it is collected then.
            EXPECT_TRUE(received.events & ZeliHalSerialRxEventFrameError);
            zeli_hal_serial_control_release(h);
        });
    }
}

TEST(Serial, ParityErrorsWithParityConfigured) {
    run_clean([] {
        received = Received{};
        peer.connect(ZeliHalSerialIdUsart2);
        ZeliHalSerialHandle* h = open_port(115200, false);
        zeli_hal_serial_set_config(h, ZeliHalSerialConfigDataBits9, ZeliHalSerialConfigParityEven,
                                   ZeliHalSerialConfigStopBits_1);
        peer.send("ok", 115200, 9, USART_MODEL_PARITY_EVEN);
        zeli_delay_ms(2);
        EXPECT_EQ(received.bytes, "ok");
        EXPECT_EQ(received.events & ZeliHalSerialRxEventParityError, 0u);
        const uint16_t wrong = uart_frame_word('x', 9, USART_MODEL_PARITY_EVEN) ^ 0x100;
        peer.send_word(wrong, 115200, 9, USART_MODEL_PARITY_EVEN);
        zeli_delay_ms(2);
        EXPECT_EQ(received.bytes.back(), 'x');
        EXPECT_TRUE(received.events & ZeliHalSerialRxEventParityError);
        zeli_hal_serial_control_release(h);
    });
}

TEST(Serial, OverrunWhenNobodyReads) {
    run_clean([] {
        received = Received{};
        peer.connect(ZeliHalSerialIdUsart2);
        ZeliHalSerialHandle* h = zeli_hal_serial_control_acquire(ZeliHalSerialIdUsart2);
        zeli_hal_serial_init(h, 115200);
        zeli_hal_serial_set_rx_callback(h, on_rx, &received);
        peer.send("0123456789AB", 115200);
        zeli_delay_ms(5);
        // The FIFO kept the first eight; the interrupt, once enabled, reports them and the overrun.
        zeli_hal_serial_async_rx_start(h, true);
        zeli_delay_ms(1);
        EXPECT_EQ(received.bytes, "01234567");
        ASSERT_FALSE(received.calls.empty());
        EXPECT_EQ(received.calls[0], (uint32_t)(ZeliHalSerialRxEventData | ZeliHalSerialRxEventOverrunError));
        EXPECT_EQ(usart_model_rx_overruns(usart_model_get(ZeliHalSerialIdUsart2)), 4u);
        // Stopped reception leaves bytes where they are.
        zeli_hal_serial_async_rx_stop(h);
        peer.send("z", 115200);
        zeli_delay_ms(1);
        EXPECT_EQ(received.bytes, "01234567");
        EXPECT_TRUE(zeli_hal_serial_rx_available(h));
        EXPECT_EQ(zeli_hal_serial_rx(h), 'z');
        zeli_hal_serial_control_release(h);
    });
}

TEST(Serial, AutomaticRateDetection) {
    struct Case {
        const char* name;
        std::string sent; // by the peer at 921600 after detection is armed; empty: nothing
        bool result;
        bool detected; // the port then runs at the peer's rate
    };
    const std::vector<Case> cases = {
        {"0x55 frame", "U", true, true},
        {"another character", "A", false, false},
        {"nothing within the timeout", "", true, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_clean([&c] {
            received = Received{};
            peer.connect(ZeliHalSerialIdUsart2);
            ZeliHalSerialHandle* h = open_port(115200, false);
            const uint32_t before = zeli_hal_serial_get_baud_rate(h);
            if(!c.sent.empty()) {
                peer.send(c.sent, 921600);
            }
            const uint32_t start = zeli_get_tick();
            EXPECT_EQ(zeli_hal_serial_set_auto_baud_rate(h, ZeliHalSerialAutoBaudRateMode0x55Frame, 500),
                      c.result);
            const uint32_t waited = zeli_get_tick() - start;
            const uint32_t after = zeli_hal_serial_get_baud_rate(h);
            if(c.detected) {
                EXPECT_NEAR((double)after, 921600.0, 921600 * 0.01);
                EXPECT_LT(waited, 2u);
                // The detection character is received, and so is what follows at the new rate.
                peer.send("ok", 921600);
                zeli_delay_ms(1);
                EXPECT_EQ(received.bytes, "Uok");
            } else {
                EXPECT_EQ(after, before);
            }
            if(c.sent.empty()) {
                EXPECT_GE(waited, 500u);
            }
            zeli_hal_serial_control_release(h);
        });
    }
}

TEST(Serial, BaudRatesFromTheDivider) {
    run_clean([] {
        ZeliHalSerialHandle* h = zeli_hal_serial_control_acquire(ZeliHalSerialIdUsart2);
        zeli_hal_serial_init(h, 115200);
        struct Case {
            uint32_t asked;
            uint32_t runs_at;
        };
        // 160 MHz divided (by 16 oversampling, or 8 above 10 Mbaud), with a prescaler for slow rates.
        for(const Case& c : {Case{115200, 115190}, Case{921600, 919540}, Case{9600, 9599}, Case{10, 10},
                             Case{20000000, 20000000}}) {
            zeli_hal_serial_set_baud_rate(h, c.asked);
            EXPECT_EQ(zeli_hal_serial_get_baud_rate(h), c.runs_at) << c.asked;
        }
        zeli_hal_serial_control_release(h);
    });
}

TEST(Serial, MisuseStopsTheSystem) {
    struct Case {
        const char* name;
        std::function<void(ZeliHalSerialHandle*)> body;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"null handle", [](ZeliHalSerialHandle*) { zeli_hal_serial_rx_available(nullptr); },
         "Serial: handle is NULL"},
        {"not initialised", [](ZeliHalSerialHandle* h) { zeli_hal_serial_tx(h, (const uint8_t*)"x", 1, 0); },
         "Serial: handle is not initialized"},
        {"data bits",
         [](ZeliHalSerialHandle* h) {
             zeli_hal_serial_init(h, 115200);
             zeli_hal_serial_set_config(h, (ZeliHalSerialConfigDataBits)3, ZeliHalSerialConfigParityNone,
                                        ZeliHalSerialConfigStopBits_1);
         },
         "Serial: Invalid data bits"},
        {"parity",
         [](ZeliHalSerialHandle* h) {
             zeli_hal_serial_init(h, 115200);
             zeli_hal_serial_set_config(h, ZeliHalSerialConfigDataBits8, (ZeliHalSerialConfigParity)3,
                                        ZeliHalSerialConfigStopBits_1);
         },
         "Serial: Invalid parity"},
        {"stop bits",
         [](ZeliHalSerialHandle* h) {
             zeli_hal_serial_init(h, 115200);
             zeli_hal_serial_set_config(h, ZeliHalSerialConfigDataBits8, ZeliHalSerialConfigParityNone,
                                        (ZeliHalSerialConfigStopBits)4);
         },
         "Serial: Invalid stop bits"},
        {"direction",
         [](ZeliHalSerialHandle* h) {
             zeli_hal_serial_init(h, 115200);
             zeli_hal_serial_set_transfer_direction(h, (ZeliHalSerialDirection)4);
         },
         "Serial: Invalid transfer direction"},
        {"invalid id",
         [](ZeliHalSerialHandle*) {
             static ZeliHalSerialHandle bogus = {ZeliHalSerialIdMax, true};
             zeli_hal_serial_init(&bogus, 115200);
         },
         "Invalid serial id"},
        {"unsupported rate",
         [](ZeliHalSerialHandle* h) {
             zeli_hal_serial_init(h, 115200);
             zeli_hal_serial_set_baud_rate(h, 9);
         },
         "zeli_check failed"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FirmwareRun run = run_misuse([&c] {
            ZeliHalSerialHandle* h = zeli_hal_serial_control_acquire(ZeliHalSerialIdUsart2);
            c.body(h);
        });
        expect_crash_report(run, "Test", c.message);
    }
}
