// The front display service with its LED driver and scan layers against the LED matrix model: the
// start-up register writes and Vsyncs, frames that come out of the matrix pixel for pixel (as PWM values
// through the same gamma table), brightness and blanking fades, the supply line and the battery. Each test
// is one boot of the image with a stand-in power record.

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/thread.h"
#include "dma_model.h"
#include "firmware_run.h"
#include "front_display_i.h"
#include "front_display_scan.h"
#include "gpio_model.h"
#include "board_wiring.h"
#include "led_matrix_model.h"
#include "power_i.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// The power record as the front display sees it: the event channel and the battery question.
struct PowerStandIn {
    Power power{};
    bool battery = true;
};
PowerStandIn* stand_in = nullptr;

int32_t power_stand_in_srv(void*) {
    stand_in->power.message_queue = zeli_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));
    stand_in->power.event_pubsub = zeli_pubsub_alloc();
    zeli_record_create(RECORD_POWER, &stand_in->power);
    for(;;) {
        PowerMessage m;
        zeli_check(zeli_message_queue_get(stand_in->power.message_queue, &m, ZeliWaitForever) ==
                   ZeliStatusOk);
        if(m.type == PowerMessageTypeIsBatteryReady) {
            *m.param_bool = stand_in->battery;
        }
        zeli_event_flag_set(m.lock, POWER_API_LOCK_DONE);
    }
}

void publish_power(PowerEventType type) {
    PowerEvent e{type};
    zeli_pubsub_publish(stand_in->power.event_pubsub, &e);
}

void run_clean(std::function<void()> body) {
    FirmwareRun run = firmware_run_service(std::move(body));
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_FALSE(run.crashed) << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console << run.report;
}

FrontDisplaySrv* start_services(bool battery = true) {
    stand_in = new PowerStandIn();
    stand_in->battery = battery;
    zeli_thread_start(zeli_thread_alloc_service("PowerSrv", 2048, power_stand_in_srv, nullptr));
    zeli_thread_start(zeli_thread_alloc_service("FrontDisplaySrv", 4096, front_display_srv, nullptr));
    return static_cast<FrontDisplaySrv*>(zeli_record_open(RECORD_FRONT_DISPLAY));
}

// Long enough for a frame to be sent (one scan cycle and one transfer are under 4 ms).
void settle() {
    zeli_delay_ms(10);
}

using Frame = std::vector<uint8_t>;

Frame make_frame(std::function<void(int x, int y, uint8_t* bgr)> fill) {
    Frame f(FRONT_DISPLAY_FRAME_SIZE, 0);
    for(int y = 0; y < 16; y++) {
        for(int x = 0; x < 72; x++) {
            fill(x, y, &f[(size_t)(3 * (x + 72 * y))]);
        }
    }
    return f;
}

// Every LED shows gamma(brightness) of its colour byte.
void expect_matrix_shows(const Frame& frame, uint8_t brightness, const char* what) {
    uint16_t lut[256];
    front_display_gamma_lut_generate(lut, brightness, FRONT_DISPLAY_GAMMA);
    int wrong = 0;
    for(int y = 0; y < 16; y++) {
        for(int x = 0; x < 72; x++) {
            const uint8_t* bgr = &frame[(size_t)(3 * (x + 72 * y))];
            for(int c = 0; c < 3; c++) { // red, green, blue
                const uint16_t expect = lut[bgr[2 - c]];
                const uint16_t got = led_matrix_model_pwm(x, y, c);
                if(got != expect && wrong++ < 5) {
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") colour " << c << " shows "
                                  << got << ", not " << expect;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0) << what;
}

const Frame kBlack(FRONT_DISPLAY_FRAME_SIZE, 0);

} // namespace

TEST(FrontDisplay, TablesAndEncoding) {
    uint16_t lut[256], full[256];
    front_display_gamma_lut_generate(lut, 0, FRONT_DISPLAY_GAMMA);
    for(uint16_t v : lut) {
        EXPECT_EQ(v, 0);
    }
    front_display_gamma_lut_generate(full, 100, FRONT_DISPLAY_GAMMA);
    EXPECT_EQ(full[255], 65535);
    EXPECT_EQ(full[0], 0);
    EXPECT_EQ(full[128], (uint16_t)std::ceil(65535.0f * std::pow(128.0f / 255.0f, 2.8f)));
    front_display_gamma_lut_generate(lut, 150, FRONT_DISPLAY_GAMMA);
    EXPECT_EQ(0, memcmp(lut, full, sizeof(lut))) << "150 % behaves as 100 %";
    front_display_gamma_lut_generate(lut, 50, FRONT_DISPLAY_GAMMA);
    EXPECT_EQ(lut[255], (uint16_t)std::ceil(50.0f * 65535.0f / 100.0f));

    uint16_t index[FRONT_DISPLAY_SLOTS];
    front_display_index_lut_generate(index);
    EXPECT_EQ(index[0], 48 + 72 * 15);
    EXPECT_EQ(index[1], 24 + 72 * 15);
    EXPECT_EQ(index[2], 0 + 72 * 15);
    EXPECT_EQ(index[24], 48);

    static FrontDisplayDriver d;
    memcpy(d.gamma_lut, full, sizeof(full));
    memcpy(d.index_lut, index, sizeof(index));
    led_driver_encode_buffer(&d, kBlack.data());
    for(size_t i = 0; i < FRONT_DISPLAY_SPI_BUF_SIZE; i++) {
        ASSERT_EQ(d.spi_buf[i], i % 36 == 35 ? 0x02 : 0x00) << i;
    }
    // One white pixel at (0, 15): slot 2, so the third pixel of the first group, three words of 0xFFFF.
    Frame one = kBlack;
    memset(&one[3 * (0 + 72 * 15)], 0xFF, 3);
    led_driver_encode_buffer(&d, one.data());
    for(size_t i = 0; i < 36; i++) {
        EXPECT_EQ(d.spi_buf[i], i < 24 ? 0x00 : (i == 35 ? 0x57 : 0x55)) << i;
    }
    // Commands: a Vsync is the byte pattern 0xA8 on the last word byte-wise (LE on the last 3 clocks).
    uint8_t w[4] = {};
    led_driver_word(w, 0, LedDriverCmdPreactive);
    EXPECT_EQ(w[0], 0x0A);
    EXPECT_EQ(w[1] | w[2] | w[3], 0xAA);
}

TEST(FrontDisplay, StartUpWritesTheRegistersAndTenVsyncs) {
    run_clean([] {
        start_services();
        const auto& log = led_matrix_model_config_log();
        struct Expect {
            uint32_t cmd;
            uint16_t red, green, blue;
        };
        const Expect expect[] = {{LedDriverCmdWriteCfg1, 0x1730, 0x1730, 0x1730},
                                 {LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF},
                                 {LedDriverCmdWriteCfg3, 0x41F7, 0x41F7, 0x41F7},
                                 {LedDriverCmdWriteCfg4, 0x4001, 0x4001, 0x4001},
                                 {LedDriverCmdEnOp, 0, 0, 0}};
        ASSERT_EQ(log.size(), 5u);
        for(size_t i = 0; i < 5; i++) {
            EXPECT_EQ(log[i].command, expect[i].cmd) << i;
            for(int g = 0; g < 3; g++) {
                EXPECT_EQ(log[i].data[3 * g + 0], expect[i].red) << i << " group " << g;
                EXPECT_EQ(log[i].data[3 * g + 1], expect[i].green) << i << " group " << g;
                EXPECT_EQ(log[i].data[3 * g + 2], expect[i].blue) << i << " group " << g;
            }
        }
        EXPECT_EQ(led_matrix_model_command_count(LedDriverCmdPreactive), 5u);
        EXPECT_EQ(led_matrix_model_refused(), 0u);
        EXPECT_EQ(led_matrix_model_command_count(LedDriverCmdVsync), 10u);
        FrontDisplayDriver* d = front_display_driver_get();
        EXPECT_EQ(d->vsync_count, 10u);
        EXPECT_EQ(d->refresh_count, 11u);
        // One cleared frame at initialisation and eleven warm-up frames; 384 latches each.
        EXPECT_EQ(led_matrix_model_latches(), 12u * 384u);
        EXPECT_EQ(0, memcmp(front_display_scan_get()->scan_order_table, display_scan_table, 24));
        for(int i = 0; i < LED_MATRIX_CHIPS; i++) {
            EXPECT_TRUE(led_matrix_model_chip(i)->operating) << i;
        }
        EXPECT_TRUE(led_matrix_model_scan_running());
        expect_matrix_shows(kBlack, 100, "after start-up");
    });
}

TEST(FrontDisplay, FramesComeOutOfTheMatrixPixelForPixel) {
    run_clean([] {
        FrontDisplaySrv* srv = start_services();
        struct Case {
            const char* what;
            Frame frame;
        };
        const std::vector<Case> cases = {
            {"white", make_frame([](int, int, uint8_t* p) { memset(p, 0xFF, 3); })},
            {"red", make_frame([](int, int, uint8_t* p) { p[2] = 0xFF; })},
            {"green", make_frame([](int, int, uint8_t* p) { p[1] = 0xFF; })},
            {"blue", make_frame([](int, int, uint8_t* p) { p[0] = 0xFF; })},
            {"gradients", make_frame([](int x, int y, uint8_t* p) {
                 p[0] = (uint8_t)(x * 255 / 71);
                 p[1] = (uint8_t)(y * 255 / 15);
                 p[2] = (uint8_t)((x + y) * 3);
             })},
            {"corners", make_frame([](int x, int y, uint8_t* p) {
                 if((x == 0 || x == 71) && (y == 0 || y == 15)) {
                     p[0] = 0x11;
                     p[1] = 0x77;
                     p[2] = 0xEE;
                 }
             })},
            {"column and third borders", make_frame([](int x, int, uint8_t* p) {
                 if(x % 24 == 0 || x % 24 == 23) {
                     p[1] = 0xC0;
                 }
             })},
            {"black", kBlack},
        };
        for(uint8_t brightness : {100, 60, 25, 5}) {
            front_display_set_brightness(srv, FrontDisplayBrightness{brightness});
            for(const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << c.what << " at " << (int)brightness << " %");
                front_display_draw(srv, c.frame.data());
                settle();
                expect_matrix_shows(c.frame, brightness, c.what);
            }
        }
    });
}

TEST(FrontDisplay, TwoDrawsDuringATransferSendTheNewestOnce) {
    run_clean([] {
        FrontDisplaySrv* srv = start_services();
        settle();
        const Frame a = make_frame([](int, int, uint8_t* p) { p[2] = 0x40; });
        const Frame b = make_frame([](int, int, uint8_t* p) { p[1] = 0x80; });
        const Frame c = make_frame([](int, int, uint8_t* p) { p[0] = 0xC0; });
        const uint32_t before = dma_model_transfers(host_board::matrix_frame_dma);
        front_display_draw(srv, a.data()); // starts a transfer
        front_display_draw(srv, b.data()); // stored
        front_display_draw(srv, c.data()); // replaces b
        settle();
        EXPECT_EQ(dma_model_transfers(host_board::matrix_frame_dma) - before, 2u);
        expect_matrix_shows(c, 100, "the newest frame");
        settle();
        EXPECT_EQ(dma_model_transfers(host_board::matrix_frame_dma) - before, 2u) << "nothing more to send";
    });
}

// The fade timer only marked the frame as changed, so a still screen never dimmed: every tick now sends.
TEST(FrontDisplay, BlankingFadesAStillScreen) {
    run_clean([] {
        FrontDisplaySrv* srv = start_services();
        const Frame white = make_frame([](int, int, uint8_t* p) { memset(p, 0xFF, 3); });
        front_display_draw(srv, white.data());
        settle();
        expect_matrix_shows(white, 100, "before blanking");
        front_display_set_blanked(srv, true);
        zeli_delay_ms(5 * 16);
        const uint16_t mid = led_matrix_model_pwm(10, 5, 0);
        EXPECT_GT(mid, 0);
        EXPECT_LT(mid, 65535) << "part way through the fade";
        EXPECT_EQ(front_display_get_brightness(srv), srv->brightness_current);
        zeli_delay_ms(300);
        expect_matrix_shows(kBlack, 100, "blanked");
        EXPECT_EQ(front_display_get_brightness(srv), 0);
        // Frames while blanked are ignored.
        const Frame red = make_frame([](int, int, uint8_t* p) { p[2] = 0xFF; });
        front_display_draw(srv, red.data());
        EXPECT_EQ(0, memcmp(srv->last_frame, white.data(), FRONT_DISPLAY_FRAME_SIZE));
        front_display_set_blanked(srv, false);
        zeli_delay_ms(300);
        expect_matrix_shows(white, 100, "unblanked");
        EXPECT_FALSE(zeli_event_loop_timer_is_running(srv->transition_timer));
    });
}

TEST(FrontDisplay, WaitsForTheBatteryWithFramesStored) {
    run_clean([] {
        FrontDisplaySrv* srv = start_services(false);
        const Frame green = make_frame([](int, int, uint8_t* p) { p[1] = 0x90; });
        front_display_draw(srv, green.data());
        zeli_delay_ms(100);
        EXPECT_FALSE(srv->enabled);
        EXPECT_EQ(dma_model_transfers(host_board::matrix_frame_dma), 0u);
        EXPECT_EQ(led_matrix_model_pwm(3, 3, 1), 0);
        publish_power(PowerEventBatteryNormalStart); // ignored
        zeli_delay_ms(10);
        EXPECT_FALSE(srv->enabled);
        publish_power(PowerEventBatteryPresent);
        zeli_delay_ms(300);
        EXPECT_TRUE(srv->enabled);
        EXPECT_EQ(srv->power_subscription, nullptr);
        expect_matrix_shows(green, 100, "after the battery came");
    });
}

TEST(FrontDisplay, SupplyLossStopsAndItsReturnRestartsWithTheLastFrame) {
    run_clean([] {
        FrontDisplaySrv* srv = start_services();
        const Frame blue = make_frame([](int x, int, uint8_t* p) { p[0] = (uint8_t)(x * 3); });
        front_display_draw(srv, blue.data());
        settle();
        expect_matrix_shows(blue, 100, "before");
        // Something on the board pulls the supply line low.
        gpio_model_drive(host_board::matrix_supply.port, host_board::matrix_supply.pin, GpioModelDriveLow);
        zeli_delay_ms(5);
        EXPECT_FALSE(srv->enabled);
        EXPECT_FALSE(led_matrix_model_supply_on());
        EXPECT_EQ(led_matrix_model_pwm(40, 3, 2), 0);
        gpio_model_drive(host_board::matrix_supply.port, host_board::matrix_supply.pin, GpioModelDriveNone);
        zeli_delay_ms(300);
        EXPECT_TRUE(srv->enabled);
        EXPECT_EQ(led_matrix_model_command_count(LedDriverCmdVsync), 20u) << "the warm-up again";
        EXPECT_EQ(led_matrix_model_config_log().size(), 10u) << "the registers again";
        expect_matrix_shows(blue, 100, "after the supply returned");
    });
}

TEST(FrontDisplay, SleepSendsBlackThenCutsTheSupply) {
    run_clean([] {
        FrontDisplaySrv* srv = start_services();
        const Frame white = make_frame([](int, int, uint8_t* p) { memset(p, 0xFF, 3); });
        front_display_draw(srv, white.data());
        settle();
        front_display_sleep_mode(srv, true);
        settle();
        EXPECT_FALSE(led_matrix_model_supply_on());
        EXPECT_FALSE(srv->enabled) << "the supply edge stops the hardware";
        front_display_sleep_mode(srv, false);
        zeli_delay_ms(300);
        EXPECT_TRUE(srv->enabled);
        EXPECT_TRUE(led_matrix_model_supply_on());
        expect_matrix_shows(kBlack, 100, "woken with the black frame of the sleep");
        front_display_draw(srv, white.data());
        settle();
        expect_matrix_shows(white, 100, "drawing again");
    });
}
