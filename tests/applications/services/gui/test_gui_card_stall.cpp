// The GUI's start-up over a card that stops answering at one of its transfers while the themes read their
// fonts from it (the card-stall fault of the fault plan).

#include "card_image.h"
#include "font_conv_file.h"
#include "gui_run.h"
#include "lvgl_addons/fonts/builtin_fonts.h"
#include "lvgl_addons/themes/lv_theme_back.h"
#include "sdcard_model.h"
#include "user_diskio.h"

#include "core/kernel.h"
#include "core/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The themes read two fonts from the card before the GUI's record is published. A card that stops
// answering at any transfer of the start-up holds the start for no longer than one transfer's time-out:
// the GUI is published, the fonts that could not be read are the default one, and the failure is logged.
class GuiThemeCardStall : public testing::Test {
  protected:
    void SetUp() override {
        folder = make_temp_folder("gui-theme");
        ASSERT_TRUE(card_make(card_path(folder), CardLayout{}));
        ASSERT_TRUE(card_write_file(card_path(folder), LV_THEME_BACK_PATH_BOLD_10, font_conv_file(10)));
        ASSERT_TRUE(card_write_file(card_path(folder), LV_THEME_BACK_PATH_REGULAR_14, font_conv_file(14)));
    }
    void TearDown() override {
        remove_folder(folder);
    }
    struct Boot {
        FirmwareRun run;
        bool published = false;
        uint32_t published_at = 0;    // tick at which the test body got the GUI
        uint64_t transfers = 0;       // block transfers until then
        bool bold_is_default = false; // the back theme's large font is the default one
    };
    // A boot whose card stalls at block transfer `stall_at` (0: never).
    Boot boot(uint64_t stall_at) {
        Boot b;
        FirmwareRunOptions options;
        options.device_folder = folder;
        options.time_limit_ms = 4 * USER_DISKIO_TIMEOUT_MS;
        options.before_scheduler = [stall_at] {
            SdcardFaultPlan plan{};
            plan.stall_at_transfer = stall_at;
            sdcard_model_set_fault_plan(&plan);
        };
        b.run = gui_run(
            [](Gui* gui) {
                SdcardModelStats stats;
                sdcard_model_get_stats(&stats);
                gui_lock(gui);
                lv_obj_t* screen = lv_display_get_screen_active(gui->displays[GuiDisplayIdBack].lv_display);
                const int fallbacks = lv_theme_get_font_large(screen) == &lv_font_vesk_regular_5 ? 1 : 0;
                gui_unlock(gui);
                // The run is a child process: what it saw comes back on the console.
                ZELI_LOG_I("Test", "published at %lu after %llu transfers, %d default bold",
                           (unsigned long)zeli_get_tick(), (unsigned long long)stats.block_transfers,
                           fallbacks);
            },
            options);
        unsigned long at = 0;
        unsigned long long transfers = 0;
        int fallbacks = 0;
        const size_t pos = b.run.console.find("published at ");
        if(pos != std::string::npos &&
           std::sscanf(b.run.console.c_str() + pos, "published at %lu after %llu transfers, %d default bold",
                       &at, &transfers, &fallbacks) == 3) {
            b.published = true;
            b.published_at = (uint32_t)at;
            b.transfers = transfers;
            b.bold_is_default = fallbacks > 0;
        }
        return b;
    }
    std::string folder;
};

TEST_F(GuiThemeCardStall, TheGuiIsPublishedWhereverTheCardStops) {
    const Boot clean = boot(0);
    ASSERT_TRUE(clean.published) << clean.run.console;
    EXPECT_FALSE(clean.run.console_has("failed to load")) << clean.run.console;
    ASSERT_FALSE(clean.bold_is_default);
    ASSERT_GT(clean.transfers, 0u);
    int stalled_in_fonts = 0;
    for(uint64_t at = 1; at <= clean.transfers; at++) {
        SCOPED_TRACE("stall at transfer " + std::to_string(at));
        const Boot b = boot(at);
        EXPECT_TRUE(b.run.child_ok) << b.run.failure;
        EXPECT_FALSE(b.run.crashed) << b.run.console;
        ASSERT_TRUE(b.published) << b.run.console << b.run.report;
        EXPECT_LE(b.published_at, clean.published_at + USER_DISKIO_TIMEOUT_MS + 100) << b.run.console;
        // A font the card did not give is the default one, and says so; one read before the stop stays.
        EXPECT_EQ(b.bold_is_default,
                  b.run.console_has("Font \"" LV_THEME_BACK_PATH_BOLD_10 "\" failed to load, using default"))
            << b.run.console;
        stalled_in_fonts += b.bold_is_default;
    }
    EXPECT_GT(stalled_in_fonts, 0) << "no stop fell before the bold font was read";
}
