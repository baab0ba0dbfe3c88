// The animation player on the test clock: the frame rate and the loop, as shown on the display; the
// load-error picture of a missing file; sections and the frame callback; the heap after players are built
// and deleted.

#include "anim_player_run.h"

#include "core/memmgr.h"

using namespace anim_player_test;

namespace {

// 4 frames of 8 x 4 at 10 fps; "a" is frames 0-1, "b" frames 2-3.
std::vector<uint8_t> spin() {
    return filled_animation(8, 4, 4, 10, {{"a", 0, 1}, {"b", 2, 3}});
}

// The load-error picture: a crossed square, '#' magenta, '.' transparent.
const char* const kLoadError[9] = {
    "#########", "##.....##", "#.#...#.#", "#..#.#..#", "#...#...#",
    "#..#.#..#", "#.#...#.#", "##.....##", "#########",
};

} // namespace

// Started at 0 ms, the player shows its first frame at the pass right after and one more every 100 ms:
// 10 frames in the first simulated second, the 4 frames over and over, each on the display.
TEST(AnimPlayer, At10FpsShowsAFrameEvery100msAndLoops) {
    const FirmwareRun run = run_with_card({{"/ext/spin.anim", spin()}}, [](Panel& panel) {
        AnimPlayer* player = anim_player_alloc(panel.screen());
        FrameLog log;
        anim_player_set_frame_callback(player, FrameLog::callback, &log);
        ASSERT_TRUE(anim_player_set_source(player, "/ext/spin.anim"));
        lv_timer_handler();
        std::vector<uint32_t> on_display;
        for(uint32_t t = 0; t < 1000; t += 100) {
            handle_until(t + 90);
            panel.refresh();
            on_display.push_back(frame_of_red(panel.rgb(7, 3)[0]));
        }
        std::vector<uint32_t> times;
        for(const FrameCall& c : log.calls) {
            times.push_back(c.at_ms);
        }
        EXPECT_EQ(times, (std::vector<uint32_t>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900}));
        EXPECT_EQ(log.shown(), (std::vector<uint32_t>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1}));
        EXPECT_EQ(on_display, log.shown());
        ASSERT_EQ(log.calls.size(), 10u);
        EXPECT_NE(log.calls[4].flags & AnimFileFrameFlagLooping, 0u);
        EXPECT_NE(log.calls[8].flags & AnimFileFrameFlagLooping, 0u);
        EXPECT_NE(log.calls[3].flags & AnimFileFrameFlagLast, 0u);
        EXPECT_EQ(log.player, player);
        // The 8 x 4 picture is the player's size; what lies beside it is the screen's black.
        EXPECT_EQ(widget_get_width(anim_player_get_base(player)), 8);
        EXPECT_EQ(widget_get_height(anim_player_get_base(player)), 4);
        EXPECT_EQ(panel.rgb(8, 0), (std::array<int, 3>{0, 0, 0}));
        EXPECT_EQ(panel.rgb(0, 4), (std::array<int, 3>{0, 0, 0}));
        // Paused, it shows no more frames; started again, it goes on at the next pass.
        EXPECT_TRUE(anim_player_pause(player));
        handle_until(2000);
        EXPECT_EQ(log.calls.size(), 10u);
        EXPECT_TRUE(anim_player_start(player));
        handle_until(2010);
        ASSERT_EQ(log.calls.size(), 11u);
        EXPECT_EQ(log.calls.back().shown, 2u);
    });
    expect_clean(run);
}

// A file that is not there: false, the magenta crossed square on the display, and a timer that never
// runs (no frame however long the handler runs; start and sections have no file to work on).
TEST(AnimPlayer, AMissingFileShowsTheLoadErrorPictureAndNeverTicks) {
    const FirmwareRun run = run_with_card({}, [](Panel& panel) {
        AnimPlayer* player = anim_player_alloc(panel.screen());
        FrameLog log;
        anim_player_set_frame_callback(player, FrameLog::callback, &log);
        EXPECT_FALSE(anim_player_set_source(player, "/ext/none.anim"));
        handle_until(5000);
        panel.refresh();
        EXPECT_TRUE(log.calls.empty());
        EXPECT_FALSE(anim_player_start(player));
        EXPECT_FALSE(anim_player_pause(player));
        EXPECT_FALSE(anim_player_set_section(player, AnimFilePlayFlagLoop, "default"));
        EXPECT_EQ(anim_player_get_file(player), nullptr);
        for(int32_t y = 0; y < 10; y++) {
            for(int32_t x = 0; x < 10; x++) {
                const bool lit = x < 9 && y < 9 && kLoadError[y][x] == '#';
                const std::array<int, 3> want =
                    lit ? std::array<int, 3>{255, 0, 255} : std::array<int, 3>{0, 0, 0};
                EXPECT_EQ(panel.rgb(x, y), want) << x << "," << y;
            }
        }
        // The same path again tries nothing: still no file.
        EXPECT_FALSE(anim_player_set_source(player, "/ext/none.anim"));
        handle_until(6000);
        EXPECT_TRUE(log.calls.empty());
    });
    expect_clean(run);
    EXPECT_TRUE(run.console_has("[E][AnimFile] \e[0mError! Enable ANIM_FILE_DETAILED_ERRORS for detail\r\n"))
        << run.console;
}

// A section asked for at once plays from its first frame (SwitchToRequested); one asked for with
// FinishCurrent waits for the end of the current one; a section without Loop ends with Finished and the
// player stops on its last frame. The callback can be taken away again.
TEST(AnimPlayer, PlaysSectionsAndReportsEachFrameToTheCallback) {
    const FirmwareRun run = run_with_card({{"/ext/spin.anim", spin()}}, [](Panel& panel) {
        AnimPlayer* player = anim_player_alloc(panel.screen());
        FrameLog log;
        anim_player_set_frame_callback(player, FrameLog::callback, &log);
        ASSERT_TRUE(anim_player_set_source(player, "/ext/spin.anim"));
        lv_timer_handler(); // frame 0 at 0 ms
        EXPECT_FALSE(anim_player_set_section(player, AnimFilePlayFlagLoop, "c"));
        ASSERT_TRUE(anim_player_set_section(player, AnimFilePlayFlagLoop, "b"));
        handle_until(300); // 100, 200, 300
        ASSERT_EQ(log.calls.size(), 4u);
        EXPECT_NE(log.calls[1].flags & AnimFileFrameFlagSwitchToRequested, 0u);
        // "a" once through after "b" has ended.
        ASSERT_TRUE(anim_player_set_section(player, AnimFilePlayFlagFinishCurrent, "a"));
        handle_until(1500);
        EXPECT_EQ(log.shown(), (std::vector<uint32_t>{0, 2, 3, 2, 3, 0, 1, 1}));
        EXPECT_NE(log.calls[5].flags & AnimFileFrameFlagSwitchToRequested, 0u);
        EXPECT_NE(log.calls[6].flags & AnimFileFrameFlagLast, 0u);
        EXPECT_NE(log.calls[7].flags & AnimFileFrameFlagFinished, 0u);
        EXPECT_EQ(log.calls[7].at_ms, 700u);
        panel.refresh();
        EXPECT_EQ(frame_of_red(panel.rgb(0, 0)[0]), 1u);
        // Stopped by the end of the section: a start plays it again from the file's default on request.
        ASSERT_TRUE(anim_player_set_section(player, AnimFilePlayFlagLoop, "default"));
        anim_player_set_frame_callback(player, nullptr, nullptr);
        EXPECT_TRUE(anim_player_start(player));
        handle_until(1900); // frames 0 to 3 at 1510, 1610, 1710 and 1810
        EXPECT_EQ(log.calls.size(), 8u);
        panel.refresh();
        EXPECT_EQ(frame_of_red(panel.rgb(0, 0)[0]), 3u);
    });
    expect_clean(run);
}

// After a warm-up (the library's first use of a drive and the decoder), players built, played, given
// other sources (a missing one among them) and deleted leave the heap as they found it.
TEST(AnimPlayer, TheHeapBalancesAfterPlayersAreBuiltAndDeleted) {
    const FirmwareRun run = run_with_card({{"/ext/spin.anim", spin()}}, [](Panel& panel) {
        auto cycle = [&panel] {
            AnimPlayer* player = anim_player_alloc(panel.screen());
            EXPECT_TRUE(anim_player_set_source(player, "/ext/spin.anim"));
            handle_until(clock_ms + 250);
            EXPECT_FALSE(anim_player_set_source(player, "/ext/none.anim"));
            handle_until(clock_ms + 50);
            EXPECT_TRUE(anim_player_set_source_ex(player, "/ext/spin.anim",
                                                  AnimPlayerOptionIntermediateInternalBuffer));
            EXPECT_TRUE(anim_player_set_section(player, AnimFilePlayFlagLoop, "b"));
            handle_until(clock_ms + 250);
            anim_player_free(player);
            handle_until(clock_ms + 20);
        };
        cycle();
        const size_t before = xPortGetFreeHeapSize();
        for(int i = 0; i < 20; i++) {
            cycle();
        }
        EXPECT_EQ(xPortGetFreeHeapSize(), before);
        // A player deleted with its parent gives everything back too.
        Widget* parent = widget_alloc(panel.screen());
        AnimPlayer* player = anim_player_alloc(parent);
        EXPECT_TRUE(anim_player_set_source(player, "/ext/spin.anim"));
        handle_until(clock_ms + 150);
        widget_free(parent);
        handle_until(clock_ms + 20);
        EXPECT_EQ(xPortGetFreeHeapSize(), before);
    });
    expect_clean(run);
}
