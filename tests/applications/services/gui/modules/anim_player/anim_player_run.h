#pragma once
// What the animation player tests share: animations on a fresh card, a run of the test body with the
// storage service and the graphics layer on a test clock, a 72 x 16 display over a direct frame buffer
// whose screen is the players' parent, and the frame callbacks as a record.

#include "anim_encoder.h"
#include "anim_player.h"
#include "card_image.h"
#include "lvgl.h"
#include "storage_run.h"
#include "widget_class.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace anim_player_test {

inline uint32_t clock_ms = 0;
inline uint32_t test_clock(void) {
    return clock_ms;
}

// Frame i of the test animations is filled with this colour: red tells the frame.
inline AnimPixel frame_colour(uint32_t i) {
    return 0xFF000000u | ((0x10u * (i + 1)) << 16) | 0x8040u;
}
inline uint32_t frame_of_red(int red) {
    return (uint32_t)(red / 0x10) - 1;
}

inline std::vector<uint8_t> filled_animation(uint32_t w, uint32_t h, uint32_t frames, uint8_t fps,
                                             const std::vector<AnimEncodeSection>& sections = {}) {
    std::vector<AnimEncodeFrame> list;
    for(uint32_t i = 0; i < frames; i++) {
        list.push_back({std::vector<AnimPixel>(w * h, frame_colour(i))});
    }
    return anim_encode({w, h, AnimFileColorFormatBgra8888, fps}, list, sections);
}

// A display of the front panel's size (RGB888) with an opaque black screen.
struct Panel {
    std::vector<uint8_t> buf = std::vector<uint8_t>(72 * 16 * 3, 0xAA);
    lv_display_t* disp = nullptr;

    static void flush_cb(lv_display_t* disp, const lv_area_t*, uint8_t*) {
        lv_display_flush_ready(disp);
    }
    Panel() {
        disp = lv_display_create(72, 16);
        lv_display_set_flush_cb(disp, flush_cb);
        lv_display_set_buffers(disp, buf.data(), nullptr, (uint32_t)buf.size(),
                               LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_obj_t* scr = lv_display_get_screen_active(disp);
        lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
        lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    }
    Panel(const Panel&) = delete;
    Widget* screen() const {
        return reinterpret_cast<Widget*>(lv_display_get_screen_active(disp));
    }
    void refresh() {
        lv_refr_now(disp);
    }
    // {r, g, b}
    std::array<int, 3> rgb(int32_t x, int32_t y) const {
        const uint8_t* p = &buf[((size_t)y * 72 + (size_t)x) * 3];
        return {p[2], p[1], p[0]};
    }
};

// One frame callback.
struct FrameCall {
    uint32_t at_ms;
    uint32_t flags;
    uint32_t shown; // the frame the canvas holds afterwards (by its colour)
};

struct FrameLog {
    std::vector<FrameCall> calls;
    AnimPlayer* player = nullptr; // the player the callbacks named

    static void callback(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
        FrameLog* log = static_cast<FrameLog*>(context);
        log->player = player;
        lv_obj_t* canvas = lv_obj_get_child(&anim_player_get_base(player)->base, 0);
        const uint8_t* px = static_cast<const uint8_t*>(lv_canvas_get_buf(canvas));
        log->calls.push_back({clock_ms, info->flags, frame_of_red(px[2])});
    }
    std::vector<uint32_t> shown() const {
        std::vector<uint32_t> out;
        for(const FrameCall& c : calls) {
            out.push_back(c.shown);
        }
        return out;
    }
};

// Runs the timer handler every `step` ms of the test clock until `until` (a pass at each step's end).
inline void handle_until(uint32_t until, uint32_t step = 10) {
    while(clock_ms < until) {
        clock_ms += step;
        lv_timer_handler();
    }
}

// A card with `files`, a run of `body` with the library started at 0 ms and stopped after it.
inline FirmwareRun run_with_card(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
                                 std::function<void(Panel& panel)> body) {
    const std::string folder = make_temp_folder("anim-player");
    EXPECT_TRUE(card_make(card_path(folder), CardLayout{}));
    EXPECT_TRUE(card_write_files(card_path(folder), files));
    StorageRunOptions options;
    options.device_folder = folder;
    FirmwareRun run = storage_run(
        [&body](Storage*) {
            clock_ms = 0;
            lv_tick_set_cb(test_clock);
            lv_init();
            // The panel's buffer outlives the display, which lv_deinit deletes.
            auto panel = std::make_unique<Panel>();
            body(*panel);
            lv_deinit();
        },
        options);
    remove_folder(folder);
    return run;
}

inline void expect_clean(const FirmwareRun& run) {
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_FALSE(run.crashed) << run.console;
}

inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

} // namespace anim_player_test
