// The executor's screens as the panels show them: the scenes driven by the reports the task would send,
// on an executor whose task is left out (the reports come from the test), compared with golden pictures
// decoded from the panel models; which scene a report leads to; how long the success and restart screens
// stay.

#include "golden.h"
#include "gui_run.h"
#include "scenes/update_executor_scene.h"
#include "update_executor_i.h"

#include "card_image.h"
#include "demo_assets.h"
#include "panel_pictures.h"
#include "temp_folder.h"

#include "core/kernel.h"
#include "core/memmgr.h"

#include "host_kernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The executor as update_executor_alloc builds it, without the task: the containers and the install scene.
UpdateExecutor* screens_alloc(Gui* gui) {
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(memmgr_malloc(sizeof(UpdateExecutor)));
    *executor = UpdateExecutor{};
    executor->gui = gui;
    executor->update_status = "";
    executor->scene_manager =
        scene_manager_alloc(update_executor_internal_scenes, UpdateExecutorSceneIdxsCount, executor);
    gui_lock(gui);
    GuiLayer* layer = gui_get_layer(gui, GuiLayerIdMain);
    executor->back_container = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    executor->front_container = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    gui_unlock(gui);
    scene_manager_next_scene(executor->scene_manager, UpdateExecutorSceneIdxInstall);
    return executor;
}

void screens_free(UpdateExecutor* executor) {
    scene_manager_free(executor->scene_manager);
    gui_lock(executor->gui);
    widget_free(executor->back_container);
    widget_free(executor->front_container);
    gui_unlock(executor->gui);
    memmgr_free(executor);
}

struct Report {
    const char* status;
    UpdateExecutorTaskStage stage;
    uint8_t percent;
};

void send(UpdateExecutor* executor, const Report& r) {
    update_executor_task_on_progress(r.status, r.stage, r.percent, executor);
}

uint32_t current_scene(UpdateExecutor* executor) {
    return scene_manager_get_current_scene_id(executor->scene_manager);
}

// A device folder whose card holds the success and restart screens' files (or none of them).
struct AssetCard {
    explicit AssetCard(bool with_assets) {
        folder = make_temp_folder("executor-scenes");
        std::string error;
        EXPECT_TRUE(card_make(card_path(folder), CardLayout{}, &error)) << error;
        if(with_assets) {
            // What the demo device's card carries: the fonts, checkmarks and spinners.
            for(size_t i = 0; i < demo_asset_count; i++) {
                const DemoAsset& asset = demo_assets[i];
                EXPECT_TRUE(card_write_file(card_path(folder), std::string("/ext/") + asset.path,
                                            std::vector<uint8_t>(asset.data, asset.data + asset.size)));
            }
        }
    }
    ~AssetCard() {
        remove_folder(folder);
    }
    std::string folder;
};

void run_screens(const AssetCard& card, std::function<void(Gui*, UpdateExecutor*)> body) {
    FirmwareRunOptions options;
    options.device_folder = card.folder;
    FirmwareRun run = gui_run(
        [&body](Gui* gui) {
            UpdateExecutor* executor = screens_alloc(gui);
            body(gui, executor);
            screens_free(executor);
        },
        options);
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_FALSE(run.crashed) << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console << run.report;
}

} // namespace

// The screens a list of reports leaves on the panels.
struct ScreenCase {
    const char* golden;
    std::vector<Report> reports;
    UpdateExecutorSceneIdx scene;
};

class ExecutorScreens : public testing::TestWithParam<ScreenCase> {};

TEST_P(ExecutorScreens, ShowTheLastReport) {
    const ScreenCase& c = GetParam();
    AssetCard card(true);
    run_screens(card, [&c](Gui*, UpdateExecutor* executor) {
        for(const Report& r : c.reports) {
            send(executor, r);
        }
        EXPECT_EQ(current_scene(executor), (uint32_t)c.scene);
        gui_settle();
        golden_expect(c.golden);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Reports, ExecutorScreens,
    testing::Values(
        // 0 %: the percentages say "0%" and both bars are empty.
        ScreenCase{"executor_install_0",
                   {{"Loading update manifest", UpdateExecutorTaskStageReadManifest, 0}},
                   UpdateExecutorSceneIdxInstall},
        ScreenCase{"executor_install_37",
                   {{"Checking DFU file", UpdateExecutorTaskStageValidateDFUImage, 4},
                    {"Writing 917 Radio FW", UpdateExecutorTaskStage917RadioWrite, 37}},
                   UpdateExecutorSceneIdxInstall},
        // 100 %: both bars full.
        ScreenCase{"executor_install_100",
                   {{"Extracting resources", UpdateExecutorTaskStageResourcesFileUnpack, 100}},
                   UpdateExecutorSceneIdxInstall},
        // The error text on two lines under the headline.
        ScreenCase{"executor_failure_no_nwp_file",
                   {{"Writing flash", UpdateExecutorTaskStageFlashWrite, 12},
                    {"No NWP FW file\n#[1-75]", UpdateExecutorTaskStageError, 12}},
                   UpdateExecutorSceneIdxFailure},
        ScreenCase{"executor_failure_dfu_layout",
                   {{"DFU file layout error\n#[2-102]", UpdateExecutorTaskStageError, 0}},
                   UpdateExecutorSceneIdxFailure}),
    [](const testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.golden).substr(9); });

// The failure screen is built once: a later error report changes nothing on the panels (the task sends
// none after its first, and the screen would not show it).
TEST(ExecutorFailure, LaterReportsLeaveTheScreenAsItIs) {
    AssetCard card(false);
    run_screens(card, [](Gui*, UpdateExecutor* executor) {
        send(executor, {"Checking DFU file", UpdateExecutorTaskStageValidateDFUImage, 5});
        send(executor, {"DFU file read error\n#[2-78]", UpdateExecutorTaskStageError, 5});
        gui_settle();
        const PanelPictures shown = panel_pictures_now();
        send(executor, {"SD unpack error\n#[11-3]", UpdateExecutorTaskStageError, 90});
        EXPECT_EQ(current_scene(executor), (uint32_t)UpdateExecutorSceneIdxFailure);
        gui_settle();
        const PanelPictures later = panel_pictures_now();
        EXPECT_TRUE(later.front_rgb == shown.front_rgb);
        EXPECT_TRUE(later.back_grey == shown.back_grey);
    });
}

// What the executor's scene changes look like to a watcher: the scene and when it was built.
struct SceneMark {
    UpdateExecutorSceneIdx scene;
    uint64_t at_ns;
};

struct SceneWatch {
    std::vector<SceneMark> marks;
    // Called on the reporting thread right after the scene was built.
    std::function<void(UpdateExecutorSceneIdx)> on_scene;

    SceneWatch() {
        const UpdateExecutorObserver observer = {nullptr, entered, this};
        update_executor_set_observer(&observer);
    }
    ~SceneWatch() {
        update_executor_set_observer(nullptr);
    }
    static void entered(UpdateExecutorSceneIdx scene, const char*, void* context) {
        SceneWatch* watch = static_cast<SceneWatch*>(context);
        watch->marks.push_back({scene, kern_time_ns()});
        if(watch->on_scene) {
            watch->on_scene(scene);
        }
    }
};

// The Completed report shows success for 2.5 s, then restart for 3 s, and only then returns to the task.
TEST(ExecutorCompleted, ShowsSuccessThenRestartBeforeItReturns) {
    AssetCard card(true);
    SceneWatch watch;
    run_screens(card, [&watch](Gui*, UpdateExecutor* executor) {
        send(executor, {"Extracting resources", UpdateExecutorTaskStageResourcesFileUnpack, 99});
        const uint64_t reported = kern_time_ns();
        send(executor, {"Restarting...", UpdateExecutorTaskStageCompleted, 100});
        const uint64_t returned = kern_time_ns();
        EXPECT_EQ(current_scene(executor), (uint32_t)UpdateExecutorSceneIdxReboot);
        ASSERT_EQ(watch.marks.size(), 2u);
        EXPECT_EQ(watch.marks[0].scene, UpdateExecutorSceneIdxSuccess);
        EXPECT_EQ(watch.marks[1].scene, UpdateExecutorSceneIdxReboot);
        EXPECT_LT(watch.marks[0].at_ns - reported, 20'000'000u);
        EXPECT_GE(watch.marks[1].at_ns - watch.marks[0].at_ns, 2'500'000'000u);
        EXPECT_GE(returned - watch.marks[1].at_ns, 3'000'000'000u);
        EXPECT_LT(returned - reported, 5'600'000'000u);
    });
}

// The success screen with its checkmarks; the restart screen's spinners, two frames apart (the front
// one turns at 10 frames a second, the back one at 12).
TEST(ExecutorCompleted, SuccessAndRestartScreens) {
    AssetCard card(true);
    SceneWatch watch;
    watch.on_scene = [](UpdateExecutorSceneIdx scene) {
        gui_settle();
        if(scene == UpdateExecutorSceneIdxSuccess) {
            golden_expect("executor_success");
            return;
        }
        golden_expect("executor_reboot_frame_a");
        const PanelPictures first = panel_pictures_now();
        zeli_delay_ms(100);
        golden_expect("executor_reboot_frame_b");
        const PanelPictures second = panel_pictures_now();
        EXPECT_FALSE(first.front_rgb == second.front_rgb);
        EXPECT_FALSE(first.back_grey == second.back_grey);
    };
    run_screens(card, [](Gui*, UpdateExecutor* executor) {
        send(executor, {"Restarting...", UpdateExecutorTaskStageCompleted, 100});
    });
}

// Files the card lacks: each checkmark is the magenta crossed square, the texts stay; a font that cannot be
// loaded draws in the default font.
TEST(ExecutorCompleted, MissingFilesShowTheLoadErrorPictureAndTheDefaultFont) {
    AssetCard card(false);
    SceneWatch watch;
    watch.on_scene = [](UpdateExecutorSceneIdx scene) {
        if(scene != UpdateExecutorSceneIdxSuccess) {
            return;
        }
        gui_settle();
        golden_expect("executor_success_missing_checkmarks");
    };
    run_screens(card, [](Gui* gui, UpdateExecutor* executor) {
        gui_lock(gui);
        Label* title = update_executor_scene_label(executor->back_container, "Bold title",
                                                   "/ext/apps_assets/shared/fonts/vesk_bold_10.font");
        widget_set_align(label_get_base(title), AlignTopLeft);
        gui_unlock(gui);
        gui_settle();
        golden_expect("executor_missing_font");
        gui_lock(gui);
        label_free(title);
        gui_unlock(gui);
        send(executor, {"Restarting...", UpdateExecutorTaskStageCompleted, 100});
    });
}
