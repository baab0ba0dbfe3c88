// The animation player where a careless one fails: a layout that shrinks it, the load-error picture after
// an animation of another size, an animation of 0 fps, a frame that cannot be decoded; and its misuse.

#include "anim_player_run.h"
#include "lib/anim_file/anim_fixture.h"
#include "misuse.h"

using namespace anim_player_test;

namespace {

std::vector<uint8_t> big() {
    return filled_animation(16, 8, 2, 10);
}

// Frame 0 fills the 8 x 4 picture; frame 1 names a mask encoding that does not exist.
std::vector<uint8_t> broken() {
    std::vector<uint8_t> pixels;
    for(int i = 0; i < 8 * 4; i++) {
        const AnimPixel p = frame_colour(0);
        pixels.insert(pixels.end(), {(uint8_t)p, (uint8_t)(p >> 8), (uint8_t)(p >> 16), (uint8_t)(p >> 24)});
    }
    return hand_file(8, 4, AnimFileColorFormatBgra8888,
                     {hand_frame(AnimFileMaskEncodingFullyWhite, AnimFilePixelEncodingRaw, {}, pixels),
                      hand_frame(AnimFileMaskEncodingMAX, AnimFilePixelEncodingRaw, {}, {})},
                     0, 0);
}

const std::string kAnimError = "[E][AnimFile] \e[0mError! Enable ANIM_FILE_DETAILED_ERRORS for detail\r\n";

lv_obj_t* canvas_of(AnimPlayer* player) {
    return lv_obj_get_child(&anim_player_get_base(player)->base, 0);
}

std::string canvas_size(AnimPlayer* player) {
    const lv_image_header_t& h = lv_canvas_get_image(canvas_of(player))->header;
    return std::to_string(h.w) + "x" + std::to_string(h.h);
}

struct ShrinkCase {
    const char* name;
    AnimPlayerOption option;
    const char* canvas; // its buffer's size after the player was made 6 x 3
};

class AnimPlayerShrunk : public testing::TestWithParam<ShrinkCase> {};

void PrintTo(const ShrinkCase& c, std::ostream* out) {
    *out << c.name;
}

} // namespace

// A 16 x 8 animation in a player that a layout makes 6 x 3 after the file was loaded. The plain decoder
// only writes frames of the animation's size, so its canvas keeps that size; with the intermediate
// buffer the canvas follows the player. Either way the frames go on and the display shows 6 x 3 of them.
TEST_P(AnimPlayerShrunk, KeepsPlayingInTheSmallerBox) {
    const ShrinkCase c = GetParam();
    const FirmwareRun run = run_with_card({{"/ext/big.anim", big()}}, [&c](Panel& panel) {
        AnimPlayer* player = anim_player_alloc(panel.screen());
        FrameLog log;
        anim_player_set_frame_callback(player, FrameLog::callback, &log);
        ASSERT_TRUE(anim_player_set_source_ex(player, "/ext/big.anim", c.option));
        lv_timer_handler();
        EXPECT_EQ(canvas_size(player), "16x8");
        widget_set_size(anim_player_get_base(player), 6, 3);
        lv_obj_update_layout(&anim_player_get_base(player)->base);
        EXPECT_EQ(canvas_size(player), c.canvas);
        handle_until(300);
        ASSERT_EQ(log.calls.size(), 4u);
        for(const FrameCall& call : log.calls) {
            EXPECT_EQ(call.flags & AnimFileFrameFlagError, 0u);
        }
        EXPECT_EQ(log.shown(), (std::vector<uint32_t>{0, 1, 0, 1}));
        panel.refresh();
        const std::array<int, 3> black{0, 0, 0};
        EXPECT_EQ(frame_of_red(panel.rgb(5, 2)[0]), 1u);
        EXPECT_EQ(panel.rgb(6, 0), black);
        EXPECT_EQ(panel.rgb(0, 3), black);
    });
    expect_clean(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnimPlayerShrunk,
    testing::Values(ShrinkCase{"Plain", AnimPlayerOptionNone, "16x8"},
                    ShrinkCase{"Intermediate", AnimPlayerOptionIntermediateInternalBuffer, "6x3"}),
    [](const testing::TestParamInfo<ShrinkCase>& info) { return std::string(info.param.name); });

// After an 8 x 4 animation (a buffer of 128 bytes) a missing file shows the 9 x 9 picture in a buffer of
// its own size; a null path then clears the canvas.
TEST(AnimPlayer, TheLoadErrorPictureAfterASmallerAnimationHasItsOwnBuffer) {
    const FirmwareRun run =
        run_with_card({{"/ext/small.anim", filled_animation(8, 4, 2, 10)}}, [](Panel& panel) {
            AnimPlayer* player = anim_player_alloc(panel.screen());
            ASSERT_TRUE(anim_player_set_source(player, "/ext/small.anim"));
            handle_until(150);
            EXPECT_FALSE(anim_player_set_source(player, "/ext/none.anim"));
            EXPECT_EQ(canvas_size(player), "9x9");
            const lv_color32_t* px = static_cast<const lv_color32_t*>(lv_canvas_get_buf(canvas_of(player)));
            ASSERT_NE(px, nullptr);
            // The corners and the centre of the cross are magenta, the cells between them transparent.
            for(int i : {0, 8, 40, 72, 80}) {
                EXPECT_EQ(px[i].red, 255) << i;
                EXPECT_EQ(px[i].green, 0) << i;
                EXPECT_EQ(px[i].blue, 255) << i;
                EXPECT_EQ(px[i].alpha, 255) << i;
            }
            EXPECT_EQ(px[11].alpha, 0);
            panel.refresh();
            EXPECT_EQ(panel.rgb(8, 8), (std::array<int, 3>{255, 0, 255}));
            EXPECT_EQ(anim_player_set_source(player, nullptr), false);
            lv_obj_update_layout(&anim_player_get_base(player)->base);
            EXPECT_EQ(widget_get_width(anim_player_get_base(player)), 0);
        });
    expect_clean(run);
}

// 0 fps has no period: the file is loaded, but no pass of the timer handler decodes a frame.
TEST(AnimPlayer, AnAnimationOf0FpsIsLoadedButNeverRun) {
    const FirmwareRun run =
        run_with_card({{"/ext/still.anim", filled_animation(8, 4, 3, 0)}}, [](Panel& panel) {
            AnimPlayer* player = anim_player_alloc(panel.screen());
            FrameLog log;
            anim_player_set_frame_callback(player, FrameLog::callback, &log);
            EXPECT_TRUE(anim_player_set_source(player, "/ext/still.anim"));
            EXPECT_NE(anim_player_get_file(player), nullptr);
            for(int i = 0; i < 50; i++) {
                lv_timer_handler();
            }
            handle_until(1000, 1);
            EXPECT_TRUE(log.calls.empty()) << log.calls.size() << " frames";
            EXPECT_FALSE(anim_player_start(player));
            EXPECT_TRUE(anim_player_set_section(player, AnimFilePlayFlagLoop, "default"));
            EXPECT_TRUE(anim_player_pause(player));
        });
    expect_clean(run);
    EXPECT_TRUE(run.console_has("[W][AnimPlayer] \e[0m/ext/still.anim: 0 fps, not played\r\n"))
        << run.console;
}

// The second frame cannot be decoded: the player pauses after it, with one error line, instead of failing
// again at every period. A start tries once more.
TEST(AnimPlayer, AFrameErrorPausesThePlayer) {
    const FirmwareRun run = run_with_card({{"/ext/broken.anim", broken()}}, [](Panel& panel) {
        AnimPlayer* player = anim_player_alloc(panel.screen());
        FrameLog log;
        anim_player_set_frame_callback(player, FrameLog::callback, &log);
        ASSERT_TRUE(anim_player_set_source(player, "/ext/broken.anim"));
        handle_until(2000);
        ASSERT_EQ(log.calls.size(), 2u);
        EXPECT_EQ(log.calls[0].flags & AnimFileFrameFlagError, 0u);
        EXPECT_EQ(log.calls[1].flags, (uint32_t)AnimFileFrameFlagError);
        EXPECT_EQ(log.calls[1].at_ms, 110u);
        EXPECT_EQ(log.calls[1].shown, 0u); // the picture of the last good frame
        EXPECT_TRUE(anim_player_start(player));
        handle_until(3000);
        EXPECT_EQ(log.calls.size(), 3u);
        EXPECT_EQ(log.calls[2].flags, (uint32_t)AnimFileFrameFlagError);
    });
    expect_clean(run);
    EXPECT_EQ(count_of(run.console, kAnimError), 2u) << run.console;
}

// Misuse that needs a player (and so the storage service).
struct PlayerMisuseCase {
    const char* name;
    void (*body)(AnimPlayer* player);
};

class AnimPlayerMisuseOfAPlayer : public testing::TestWithParam<PlayerMisuseCase> {};

void PrintTo(const PlayerMisuseCase& c, std::ostream* out) {
    *out << c.name;
}

TEST_P(AnimPlayerMisuseOfAPlayer, StopsTheSystem) {
    const PlayerMisuseCase c = GetParam();
    const FirmwareRun run = run_with_card({}, [&c](Panel& panel) {
        c.body(anim_player_alloc(panel.screen()));
        ADD_FAILURE() << "the misuse went through";
    });
    EXPECT_TRUE(run.crashed) << run.console;
    expect_crash_report(run, "Test", "zeli_check failed");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnimPlayerMisuseOfAPlayer,
    testing::Values(
        // A context without a callback would be handed to nobody.
        PlayerMisuseCase{"ContextWithoutCallback",
                         [](AnimPlayer* p) {
                             static int context;
                             anim_player_set_frame_callback(p, nullptr, &context);
                         }},
        PlayerMisuseCase{
            "OptionOutOfRange",
            [](AnimPlayer* p) { anim_player_set_source_ex(p, "/ext/a.anim", AnimPlayerOptionMAX); }},
        PlayerMisuseCase{"SectionWithoutName",
                         [](AnimPlayer* p) { anim_player_set_section(p, AnimFilePlayFlagLoop, nullptr); }}),
    [](const testing::TestParamInfo<PlayerMisuseCase>& info) { return std::string(info.param.name); });

class AnimPlayerMisuse : public MisuseTest {};
TEST_P(AnimPlayerMisuse, StopsTheSystem) {
    expect_stops_the_system();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnimPlayerMisuse,
    testing::Values(
        MisuseCase{"AllocWithoutParent", [] { anim_player_alloc(nullptr); }},
        MisuseCase{"SetSource", [] { anim_player_set_source(nullptr, "/ext/a.anim"); }},
        MisuseCase{"SetSourceEx",
                   [] { anim_player_set_source_ex(nullptr, "/ext/a.anim", AnimPlayerOptionNone); }},
        MisuseCase{"SetSection", [] { anim_player_set_section(nullptr, AnimFilePlayFlagLoop, "a"); }},
        MisuseCase{"Start", [] { anim_player_start(nullptr); }},
        MisuseCase{"Pause", [] { anim_player_pause(nullptr); }},
        MisuseCase{"SetFrameCallback", [] { anim_player_set_frame_callback(nullptr, nullptr, nullptr); }},
        MisuseCase{"SetOffset", [] { anim_player_set_offset(nullptr, 0.5f, 0.5f); }},
        MisuseCase{"GetFile", [] { anim_player_get_file(nullptr); }},
        MisuseCase{"GetBase", [] { anim_player_get_base(nullptr); }},
        MisuseCase{"Free", [] { anim_player_free(nullptr); }}),
    misuse_case_name);
