// The back display service and its SSD1320 driver against the panel model: the command stream of the
// start-up, frames that come out of the panel pixel for pixel, and the frame-sync hand-over. Each test is
// one boot of the image with the service started by the test.

#include "back_display.h"
#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"
#include "board_wiring.h"
#include "firmware_run.h"
#include "host_kernel.h"
#include "spi_model.h"
#include "ssd1320_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Boots the image with `body` and expects an ordinary end: the child succeeded, nothing crashed
// and the exit reason is KernExitNone. The console text goes into each failure message. A fatal
// assertion inside `body` leaves just that lambda, so these checks still run afterwards.
void run_clean(std::function<void()> body) {
    FirmwareRun run = firmware_run_service(std::move(body));
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_FALSE(run.crashed) << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console;
}

// Starts the service thread and returns the pointer published under its record. The record is not
// closed again here or in the tests, so the pointer stays in use until the boot ends.
BackDisplaySrv* start_service() {
    ZeliThread* t = zeli_thread_alloc_service("BackDisplaySrv", 4096, back_display_srv, nullptr);
    zeli_thread_start(t);
    return static_cast<BackDisplaySrv*>(zeli_record_open(RECORD_BACK_DISPLAY));
}

// Two frame-sync periods: the frame handed over is on the panel.
void settle() {
    // The division drops the fraction of a millisecond before the doubling, so the wait can fall
    // slightly short of two exact periods. The added millisecond keeps it above one whole period,
    // which is what guarantees a frame-sync within it.
    zeli_delay_ms(2 * (uint32_t)(SSD1320_MODEL_FRAME_NS / 1000000) + 1);
}

// Compares the lit panel with an 8-bit frame of 160 x 80 bytes, stored row by row. The panel has
// 16 grey levels, so the low nibble of each source byte is ignored: 0x8F and 0x80 both expect
// level 8.
void expect_panel_shows(const std::vector<uint8_t>& frame, const char* what) {
    int wrong = 0;
    for(int y = 0; y < 80; y++) {
        for(int x = 0; x < 160; x++) {
            const uint8_t expect = frame[(size_t)(y * 160 + x)] >> 4;
            const uint8_t got = ssd1320_model_grey4(x, y);
            // `wrong` grows on mismatches alone, because && skips the increment for a matching
            // pixel. The first five are reported one by one; later ones are still counted and show
            // up in the total below.
            if(got != expect && wrong++ < 5) {
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") shows " << (int)got << ", not "
                              << (int)expect;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << what;
}

} // namespace

// Two pixels share a byte, the left one in the low nibble: 0x12 and 0xEF give 1 and E, packed as
// 0xE1. The last pair, 0xFF and 0x0F, gives F and 0, hence 0x0F at index 12798 / 2 = 6399. The
// destination starts as 0xAA so that an unwritten byte cannot pass for a packed zero.
TEST(BackDisplay, PackingTakesTheTopNibbles) {
    std::vector<uint8_t> src(BACK_DISPLAY_FRAME_L8_SIZE, 0);
    src[0] = 0x12;
    src[1] = 0xEF;
    src[12798] = 0xFF;
    src[12799] = 0x0F;
    std::vector<uint8_t> dst(SSD1320_FRAME_SIZE, 0xAA);
    buffer_l8_to_l4(dst.data(), src.data());
    EXPECT_EQ(dst[0], 0xE1);
    EXPECT_EQ(dst[1], 0x00);
    EXPECT_EQ(dst[6399], 0x0F);
}

TEST(BackDisplay, StartUpSendsTheInitTableClearWindowAndWake) {
    run_clean([] {
        // No delay follows, so the test depends on the record opening after the whole start-up
        // sequence, contrast included, has been sent.
        start_service();
        const auto& cmds = ssd1320_model_commands();
        // The table's 18 commands, each with its parameters, as the controller parsed them.
        std::vector<std::vector<uint8_t>> expect;
        const uint8_t* t = display_init_table_ssd1320;
        // An entry is a parameter count, the command byte and then the parameters, so it takes
        // count + 2 bytes: 01 81 33 becomes {81, 33} and advances by 3. This walk does not handle
        // the delay entry (FE, time); one in the start-up table would be misread as a count of
        // 254.
        for(size_t pos = 0; t[pos] != 0xFF; pos += t[pos] + 2u) {
            expect.emplace_back(t + pos + 1, t + pos + 2 + t[pos]);
        }
        ASSERT_EQ(expect.size(), 18u);
        // The window spans column addresses 0 to 79 and rows 0 to 159. At two pixels per byte, 80
        // addresses make a row of 160 pixels.
        expect.push_back({0x21, 0x00, 0x4F});
        expect.push_back({0x22, 0x00, 0x9F});
        expect.push_back({0xAF});
        expect.push_back({0x81, 25});
        EXPECT_EQ(cmds, expect);
        EXPECT_EQ(ssd1320_model_unknown_commands(), 0u);
        // The clear: 6400 zero bytes in 200 transfers; the panel shows its (cleared) RAM, lit.
        EXPECT_EQ(ssd1320_model_data_bytes(), 6400u);
        // 6400 bytes in 200 transfers is 32 bytes per transfer.
        EXPECT_EQ(ssd1320_model_data_transfers(), 200u);
        const Ssd1320ModelState* s = ssd1320_model_state();
        EXPECT_TRUE(s->display_on);
        EXPECT_TRUE(ssd1320_model_panel_supply());
        EXPECT_FALSE(s->inverse);
        EXPECT_FALSE(s->entire_on);
        EXPECT_EQ(s->contrast, 25);
        for(int y = 0; y < 160; y++) {
            for(int x = 0; x < 160; x++) {
                // The clear's 6400 bytes, at 80 per row, fill rows 0 to 79, so the lower half of
                // the RAM is not checked.
                if(y < 80) {
                    ASSERT_EQ(ssd1320_model_ram(x, y), 0) << x << "," << y;
                }
            }
        }
        expect_panel_shows(std::vector<uint8_t>(BACK_DISPLAY_FRAME_L8_SIZE, 0), "after start-up");
    });
}

TEST(BackDisplay, FramesComeOutOfThePanelPixelForPixel) {
    run_clean([] {
        BackDisplaySrv* srv = start_service();
        struct Case {
            const char* what;
            std::function<uint8_t(int x, int y)> pixel;
        };
        // The patterns catch different mistakes: the gradients show mirrored or swapped axes, the
        // corners a shift at the edges, and the alternating columns exchanged nibbles within a
        // byte. Black comes last and must replace a non-black picture.
        const Case cases[] = {
            {"white", [](int, int) { return (uint8_t)0xFF; }},
            {"mid grey", [](int, int) { return (uint8_t)0x80; }},
            {"horizontal gradient", [](int x, int) { return (uint8_t)(x * 255 / 159); }},
            {"vertical gradient", [](int, int y) { return (uint8_t)(y * 255 / 79); }},
            {"corners",
             [](int x, int y) {
                 return (uint8_t)(((x == 0 || x == 159) && (y == 0 || y == 79)) ? 0xF0 : 0x00);
             }},
            {"odd and even columns differ", [](int x, int) { return (uint8_t)(x % 2 ? 0x30 : 0xC0); }},
            {"black", [](int, int) { return (uint8_t)0; }},
        };
        for(const Case& c : cases) {
            std::vector<uint8_t> frame(BACK_DISPLAY_FRAME_L8_SIZE);
            for(int y = 0; y < 80; y++) {
                for(int x = 0; x < 160; x++) {
                    frame[(size_t)(y * 160 + x)] = c.pixel(x, y);
                }
            }
            back_display_draw(srv, frame.data());
            // Each frame must reach the panel before the next draw, which would otherwise replace
            // it while it is still pending.
            settle();
            expect_panel_shows(frame, c.what);
        }
    });
}

TEST(BackDisplay, WritesOnlyAfterFrameSyncAndOnlyTheNewestFrame) {
    run_clean([] {
        BackDisplaySrv* srv = start_service();
        // Lets the start-up traffic die down before the counters are sampled.
        settle();
        const uint64_t bytes = ssd1320_model_data_bytes();
        const uint64_t syncs = ssd1320_model_frame_syncs();
        settle();
        EXPECT_GT(ssd1320_model_frame_syncs(), syncs);
        EXPECT_EQ(ssd1320_model_data_bytes(), bytes) << "frame-sync pulses without a new frame write nothing";
        // Three frames within one frame period: one write, of the last.
        std::vector<uint8_t> a(BACK_DISPLAY_FRAME_L8_SIZE, 0x10), b(BACK_DISPLAY_FRAME_L8_SIZE, 0x50),
            c(BACK_DISPLAY_FRAME_L8_SIZE, 0xA0);
        back_display_draw(srv, a.data());
        back_display_draw(srv, b.data());
        back_display_draw(srv, c.data());
        EXPECT_EQ(ssd1320_model_data_bytes(), bytes) << "nothing before the next frame-sync";
        settle();
        // One frame's worth of bytes shows that the two earlier frames were dropped; writing all
        // three would have added three times as much.
        EXPECT_EQ(ssd1320_model_data_bytes(), bytes + SSD1320_FRAME_SIZE);
        expect_panel_shows(c, "the newest frame");
        // The write starts with the window command.
        const auto& cmds = ssd1320_model_commands();
        // Guards the index below: with fewer than two commands, the unsigned `size() - 2` would
        // wrap around.
        ASSERT_GE(cmds.size(), 2u);
        EXPECT_EQ(cmds[cmds.size() - 2], (std::vector<uint8_t>{0x21, 0x00, 0x4F}));
        EXPECT_EQ(cmds.back(), (std::vector<uint8_t>{0x22, 0x00, 0x9F}));
    });
}

TEST(BackDisplay, ContrastGreyTableAndSleep) {
    run_clean([] {
        BackDisplaySrv* srv = start_service();
        back_display_set_contrast(srv, BackDisplayContrast{0x90});
        BackDisplayGammaTable table;
        for(int i = 0; i < 15; i++) {
            // Gives the rising values 4, 8 .. 60, each different, so a misplaced entry is noticed.
            table.data[i] = (uint8_t)(4 * (i + 1));
        }
        back_display_set_gamma_table(srv, &table);
        // Gives the service time to carry out the requests before the model's state is read.
        zeli_delay_ms(1);
        const Ssd1320ModelState* s = ssd1320_model_state();
        EXPECT_EQ(s->contrast, 0x90);
        for(int i = 0; i < 15; i++) {
            // The table's 15 values belong to grey levels 1 to 15, hence the offset of one; level
            // 0 is not part of it.
            EXPECT_EQ(s->grey_table[i + 1], table.data[i]);
        }
        std::vector<uint8_t> white(BACK_DISPLAY_FRAME_L8_SIZE, 0xFF);
        back_display_draw(srv, white.data());
        settle();
        // Sleep requests are counted: two requests and one release leave one outstanding, so the
        // panel stays dark until the second release below.
        back_display_sleep_mode(srv, true);
        back_display_sleep_mode(srv, true);
        back_display_sleep_mode(srv, false);
        zeli_delay_ms(1);
        EXPECT_FALSE(s->display_on) << "one request still holds the panel asleep";
        EXPECT_FALSE(ssd1320_model_panel_supply());
        EXPECT_EQ(ssd1320_model_grey4(10, 10), 0);
        back_display_sleep_mode(srv, false);
        zeli_delay_ms(1);
        EXPECT_TRUE(s->display_on);
        // Nothing is drawn after waking, so the white frame must have survived the sleep in the
        // controller's RAM.
        expect_panel_shows(white, "after waking");
    });
}

// The service is not started, so the commands seen come from this table alone: AE without
// parameters, a delay of 2, then 81 with 33. The AF behind the end marker must not appear.
TEST(BackDisplay, InitTableStopsAtItsEnd) {
    run_clean([] {
        // A table whose end marker is followed by bytes that would be a command: nothing after 0xFF is read.
        const uint8_t table[] = {0x00, 0xAE, 0xFE, 0x02, 0x01, 0x81, 0x33, 0xFF, 0x00, 0xAF};
        const uint32_t before = zeli_get_tick();
        ssd1320_send_init_sequence(table, sizeof(table));
        EXPECT_GE(zeli_get_tick() - before, 2u) << "the delay entry";
        EXPECT_EQ(ssd1320_model_commands(), (std::vector<std::vector<uint8_t>>{{0xAE}, {0x81, 0x33}}));
    });
}

// A start-up table with one mistake each: the controller model flags it.
TEST(BackDisplay, AMistakeInTheStartUpTableIsAViolation) {
    struct Case {
        const char* what;
        std::vector<uint8_t> table;
        const char* violation; // the first one
    };
    // The first byte of an entry sets how much is sent, so a wrong count creates the first two
    // mistakes: 81 goes out without its value, and the surplus 00 after A1 is parsed as a command.
    // The windows just miss their limits: 0x50 is column 80 where 79 is the last, and row 0x10
    // comes after 0x0F.
    const Case cases[] = {
        {"a contrast without its value",
         {0x00, 0x81, 0x00, 0xA4, 0xFF},
         "the transfer ended with command 81 waiting for 1 more parameters"},
        {"a remap with a parameter too many", {0x01, 0xA1, 0x00, 0xFF}, "unknown command byte 00: skipped"},
        {"display on in the table",
         {0x01, 0xA8, 0x4F, 0x00, 0xAF, 0xFF},
         "display on (AF) without the panel supply"},
        {"a window past the RAM's columns",
         {0x02, 0x21, 0x00, 0x50, 0xFF},
         "window 21 00 50 outside the RAM (0-79) or backwards"},
        {"a window backwards",
         {0x02, 0x22, 0x10, 0x0F, 0xFF},
         "window 22 10 0F outside the RAM (0-159) or backwards"},
        {"a command after the lock",
         {0x01, 0xFD, 0x16, 0x00, 0xA4, 0xFF},
         "command A4 while the command lock is set: ignored"},
    };
    for(const Case& c : cases) {
        FirmwareRunOptions options;
        options.panel_violations_expected = true;
        FirmwareRun run = firmware_run_service(
            [&c] {
                // Passes the controller's reset time first; otherwise the first violation would be
                // about a transfer before the reset release.
                zeli_delay_ms(1);
                ssd1320_send_init_sequence(c.table.data(), c.table.size());
                const auto& violations = ssd1320_model_violations();
                ASSERT_FALSE(violations.empty()) << c.what;
                // Checks the first violation alone, since one mistake may lead to others later in
                // the table.
                EXPECT_EQ(violations.front(), c.violation) << c.what;
            },
            options);
        EXPECT_TRUE(run.child_ok) << c.what << ": " << run.failure;
    }
}

// Display on needs the glass's settings first, and the panel supply.
TEST(BackDisplay, DisplayOnBeforeTheConfigurationIsAViolation) {
    FirmwareRunOptions options;
    options.panel_violations_expected = true;
    FirmwareRun run = firmware_run_service(
        [] {
            zeli_delay_ms(1);
            const uint8_t table[] = {0x01, 0xD3, 0x78, 0x00, 0xAF, 0xFF};
            ssd1320_send_init_sequence(table, sizeof(table));
            // The whole list is compared, so the order matters and a further violation fails the
            // test too. A single AF triggers both messages.
            EXPECT_EQ(ssd1320_model_violations(),
                      (std::vector<std::string>{"display on (AF) without the panel supply",
                                                "display on (AF) before the configuration: multiplex ratio "
                                                "segment remap not sent since reset"}));
        },
        options);
    EXPECT_TRUE(run.child_ok) << run.failure;
}

// The board's reset holds the controller for its first 100 us: what comes earlier is ignored.
TEST(BackDisplay, ACommandBeforeTheResetReleaseIsIgnored) {
    FirmwareRunOptions options;
    options.panel_violations_expected = true;
    // The hook sends a command before the scheduler runs, while the controller is still held in
    // reset.
    options.before_scheduler = [] {
        spi_model_enable(host_board::panel_spi, true);
        const uint8_t nop = 0xE3;
        spi_model_transmit(host_board::panel_spi, &nop, 1);
    };
    FirmwareRun run = firmware_run_service(
        [] {
            // Waits up to the exact end of the reset time, so the second, identical command also
            // tests the boundary: it must be accepted. That makes the single E3 in the command
            // list the second one.
            kern_busy_until_ns(SSD1320_MODEL_RESET_NS);
            const uint8_t nop = 0xE3;
            spi_model_transmit(host_board::panel_spi, &nop, 1);
            EXPECT_EQ(
                ssd1320_model_violations(),
                std::vector<std::string>{"a command transfer of 1 bytes before the reset release: ignored"});
            EXPECT_EQ(ssd1320_model_commands(), (std::vector<std::vector<uint8_t>>{{0xE3}}));
        },
        options);
    EXPECT_TRUE(run.child_ok) << run.failure;
}
