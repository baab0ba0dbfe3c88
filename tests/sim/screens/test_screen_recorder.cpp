// The screen recorder on a boot with the display services and the GUI: a PNG of both panels for each
// screen they showed, named by its time and scene, the last one equal to what the panel models show at the
// end; and what it removes from a folder before it starts.

#include "screen_recorder.h"

#include "applications/services/gui/gui_run.h"
#include "lvgl_addons/fonts/builtin_fonts.h"
#include "png_image.h"
#include "temp_folder.h"
#include "widget_class.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the recorder inside a firmware run and compares its files with snapshots of the panel
// models taken at the same moments. The recorder starts before the scheduler; the GUI callback
// then draws, lets the display settle, takes a snapshot, changes the scene and the text, takes
// another and finishes the recorder before it lists the folder. Sorting the names puts the screens
// in order of time, because the time in them is zero-padded, and the checks rely on that. The
// other tests cover file names and folder cleaning without a firmware run.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for(const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The PNG holds exactly the composed picture of `pictures`.
void expect_picture(const std::string& path, const PanelPictures& pictures) {
    const PngImage want = panel_pictures_compose(pictures, SCREEN_RECORDER_SCALE);
    PngImage got;
    std::string error;
    ASSERT_TRUE(png_image_read_rgba(path, &got, &error)) << path << ": " << error;
    ASSERT_EQ(got.width, want.width) << path;
    ASSERT_EQ(got.height, want.height) << path;
    size_t differ = 0;
    // The file is read as RGBA and the composed picture is RGB, so pixel 10 compares bytes 40 to
    // 42 with bytes 30 to 32 and alpha is ignored. Counting the pixels keeps a failure down to one
    // number.
    for(size_t i = 0; i < (size_t)want.width * want.height; i++) {
        differ += memcmp(&got.data[i * 4], &want.data[i * 3], 3) != 0;
    }
    EXPECT_EQ(differ, 0u) << path;
}

// Both panels must show something; otherwise two dark snapshots could match dark files and the
// test would pass without anything drawn.
bool lit(const PanelPictures& p) {
    const auto any = [](const std::vector<uint8_t>& v) {
        return std::any_of(v.begin(), v.end(), [](uint8_t b) { return b != 0; });
    };
    return any(p.front_rgb) && any(p.back_grey);
}

// Creates an LVGL object, so the caller holds the GUI lock around it.
lv_obj_t* text(Gui* gui, GuiDisplayId display, const char* s, int32_t x) {
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
    lv_obj_t* label = lv_label_create(&root->base);
    lv_label_set_text(label, s);
    lv_obj_set_style_text_font(label, &lv_font_vesk_regular_9, 0);
    lv_obj_set_style_text_color(label, lv_color_hex(0x20C0FF), 0);
    lv_obj_set_pos(label, x, 2);
    return label;
}

TEST(ScreenRecorder, WritesEachShownScreenByTimeAndSceneAndTheLastOneAsThePanelsShowIt) {
    const std::string dir = make_temp_folder("screen-recorder");
    // This leftover has to be gone after the start: if it stayed, the folder would hold one screen
    // more than the recorder counts.
    std::ofstream(dir + "/000001.000-old.png") << "a screen of an earlier run";
    FirmwareRunOptions base;
    base.before_scheduler = [dir] {
        ScreenRecorderOptions options;
        options.folder = dir;
        std::string error;
        EXPECT_TRUE(screen_recorder_start(options, &error)) << error;
    };
    const FirmwareRun run = gui_run(
        [dir](Gui* gui) {
            gui_lock(gui);
            lv_obj_t* front = text(gui, GuiDisplayIdFront, "12", 1);
            text(gui, GuiDisplayIdBack, "Update", 4);
            gui_unlock(gui);
            gui_settle();
            zeli_delay_ms(20); // a whole frame of the back panel and more
            const PanelPictures first = panel_pictures_now();
            // The scene changes only after the first snapshot and before the new text, so the old
            // picture belongs to `boot` and the new one to `step two`.
            screen_recorder_set_scene("step two");
            gui_lock(gui);
            lv_label_set_text(front, "34");
            gui_unlock(gui);
            gui_settle();
            zeli_delay_ms(20);
            const PanelPictures last = panel_pictures_now();
            const ScreenRecorderResult r = screen_recorder_finish();
            EXPECT_EQ(r.error, "");
            EXPECT_TRUE(lit(first) && lit(last));

            const std::vector<std::string> names = files_in(dir);
            ASSERT_EQ(names.back(), SCREEN_RECORDER_ANIMATION_FILE);
            EXPECT_EQ(fs::file_size(dir + "/" + names.back()), r.animation_bytes);
            const std::vector<std::string> screens(names.begin(), names.end() - 1);
            ASSERT_EQ(screens.size(), r.screens);
            ASSERT_GE(screens.size(), 3u);
            // Power-on: both panels dark.
            EXPECT_EQ(screens.front(), "000000.000-boot.png");
            // Copied from a real snapshot to get buffers of the right size, then cleared to zero.
            PanelPictures dark = first;
            std::fill(dark.front_rgb.begin(), dark.front_rgb.end(), 0);
            std::fill(dark.back_grey.begin(), dark.back_grey.end(), 0);
            expect_picture(dir + "/" + screens.front(), dark);
            // The last screen under each scene is what the panels showed before the scene changed, and at
            // the end.
            std::string last_boot;
            // The names are in order of time, so the last match is the latest screen of the boot
            // scene.
            for(const std::string& n : screens) {
                last_boot = n.find("-boot") != std::string::npos ? n : last_boot;
            }
            expect_picture(dir + "/" + last_boot, first);
            EXPECT_NE(screens.back().find("-step-two.png"), std::string::npos) << screens.back();
            expect_picture(dir + "/" + screens.back(), last);
        },
        base);
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.report;
    remove_folder(dir);
}

TEST(ScreenRecorder, NamesScreensBySecondsMillisecondsAndScene) {
    // Times are cut to milliseconds, not rounded: 12345999999 ns gives 12.345. Seconds are padded
    // to six digits but may grow to seven, as 1000000 does. A space or slash in the scene becomes
    // a dash, and an empty scene becomes `screen`.
    const struct {
        uint64_t at_ns;
        const char* scene;
        const char* name;
    } cases[] = {
        {0, "boot", "000000.000-boot.png"},
        {12345999999ull, "install", "000012.345-install.png"},
        {3723004000000ull, "a b/c", "003723.004-a-b-c.png"},
        {1000000000000000ull, "", "1000000.000-screen.png"},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(screen_recorder_file_name(c.at_ns, c.scene), c.name);
    }
}

TEST(ScreenRecorder, CleansAFolderOfEarlierScreensOnly) {
    const std::string dir = make_temp_folder("screen-clean");
    // The kept names each miss the pattern in one way or have nothing of it: too few digits for
    // the seconds, something after `.png`, or no scene after the dash. A number after the scene
    // still counts as a recorder's file.
    const struct {
        const char* name;
        bool removed;
    } cases[] = {
        {"000012.345-install.png", true},
        {"000012.345-install-2.png", true},
        {"1000000.000-screen.png", true},
        {SCREEN_RECORDER_ANIMATION_FILE, true},
        {"notes.txt", false},
        {"12.345-install.png", false},
        {"000012.345-install.png.bak", false},
        {"000012.345-.png", false},
    };
    for(const auto& c : cases) {
        std::ofstream(dir + "/" + c.name) << "x";
    }
    std::string error;
    ASSERT_TRUE(screen_recorder_clean(dir, &error)) << error;
    for(const auto& c : cases) {
        EXPECT_EQ(fs::exists(dir + "/" + c.name), !c.removed) << c.name;
    }
    remove_folder(dir);
}

} // namespace
