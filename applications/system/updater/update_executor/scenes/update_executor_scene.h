#pragma once
// The executor's scenes: the table the scene manager runs, each scene's data and callbacks.

#include "update_executor_i.h"

#include "flex_box.h"
#include "flex_layout.h"
#include "label.h"
#include "overlap_fader.h"
#include "progress_bar.h"

extern const Scene update_executor_internal_scene_install;
extern const Scene update_executor_internal_scene_failure;
extern const Scene update_executor_internal_scene_success;
extern const Scene update_executor_internal_scene_reboot;
// Indexed by UpdateExecutorSceneIdx.
extern const SceneArray update_executor_internal_scenes[UpdateExecutorSceneIdxsCount];

// The detail texts' grey.
static const Color update_executor_detail_color = {0x88, 0x88, 0x88, 0xFF};

typedef struct {
    FlexLayout* front_layout;
    Label* front_percent_label;
    OverlapFader* front_fader;
    ProgressBar* front_progress_bar;
    FlexLayout* back_layout;
    Label* back_percent_label;
    ProgressBar* back_progress_bar;
    Label* back_detail_label;
} UpdateExecutorInstallScene;

typedef struct {
    FlexBox* front_box;
    FlexBox* back_box;
    Label* back_detail_label;
} UpdateExecutorFailureScene;

// The success and restart screens: a picture and a text on each display.
typedef struct {
    FlexBox* front_box;
    FlexBox* back_box;
} UpdateExecutorStatusScene;

void update_executor_scene_install_on_enter(void* context);
bool update_executor_scene_install_on_event(const SceneManagerEvent* event, void* context);
void update_executor_scene_install_on_exit(void* context);

void update_executor_scene_failure_on_enter(void* context);
bool update_executor_scene_failure_on_event(const SceneManagerEvent* event, void* context);
void update_executor_scene_failure_on_exit(void* context);

void update_executor_scene_success_on_enter(void* context);
void update_executor_scene_reboot_on_enter(void* context);
// The success and restart scenes consume every event and do nothing with it.
bool update_executor_scene_status_on_event(const SceneManagerEvent* event, void* context);
void update_executor_scene_success_on_exit(void* context);
void update_executor_scene_reboot_on_exit(void* context);

// Shared by the scenes: a label of `font` with `text` as the last child of `parent`.
Label* update_executor_scene_label(Widget* parent, const char* text, const char* font);
// A row box on the front (start, centred, spacing 2, left middle) or a centred column box on the back.
FlexBox* update_executor_scene_front_row(Widget* container);
FlexBox* update_executor_scene_back_column(Widget* container);
