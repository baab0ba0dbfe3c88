// The install screen: a headline with the overall percentage and a bar on each display, and on the back
// the stage's description under the bar.

#include "update_executor_scene.h"

#include "font_registry.h"
#include "image.h"
#include "lvgl_addons/assets/builtin_images.h"

#include "core/check.h"

namespace {

// Same pairing as in the scene table: the install index goes with UpdateExecutorInstallScene, and
// the cast is right only while both agree.
UpdateExecutorInstallScene* scene_data(UpdateExecutor* executor) {
    return static_cast<UpdateExecutorInstallScene*>(
        scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdxInstall));
}

// A column: the headline row (the headline takes the width the percentage leaves, and a fader over its
// end lets a headline that does not fit fade out before the percentage), then the bar.
void build_front(UpdateExecutor* executor, UpdateExecutorInstallScene* scene) {
    // The layout is the root of everything on the front display, which is why on_exit has a single
    // object to free here. The labels, the bar and the fader are also kept in the record because
    // progress events change them.
    scene->front_layout = flex_layout_alloc(executor->front_container, FlexLayoutTypeColumn);
    flex_layout_set_spacing(scene->front_layout, 1);
    FlexLayout* row = flex_layout_alloc(flex_layout_get_base(scene->front_layout), FlexLayoutTypeRow);
    widget_set_height(flex_layout_get_base(row), 9);
    Label* headline = update_executor_scene_label(flex_layout_get_base(row), "Installing update",
                                                  FONT_REGISTRY_PATH_REGULAR_5);
    // Grow 1 gives the headline the rest of the row, so it is the headline that shrinks when the
    // percentage gets longer, for example from "9%" to "10%".
    flex_layout_set_child_widget_grow(row, label_get_base(headline), 1);
    scene->front_percent_label =
        update_executor_scene_label(flex_layout_get_base(row), "0%", FONT_REGISTRY_PATH_REGULAR_5);
    // Grow 0 leaves the percentage at the width of its own text, so its digits are not squeezed by
    // the long headline.
    flex_layout_set_child_widget_grow(row, label_get_base(scene->front_percent_label), 0);
    scene->front_fader = overlap_fader_alloc(flex_layout_get_base(row));
    widget_set_width(overlap_fader_get_base(scene->front_fader), 10);
    // The fader takes its place from the percentage label, so that label has to exist first. The
    // alignment is not enough for later texts: the event handler realigns it after each change.
    overlap_fader_align_to(scene->front_fader, label_get_base(scene->front_percent_label),
                           OverlapFaderSideLeft);
    scene->front_progress_bar = progress_bar_alloc(flex_layout_get_base(scene->front_layout));
    widget_set_height(progress_bar_get_base(scene->front_progress_bar), 4);
}

// Stacked at the bottom: the icon with the headline and the percentage at the right, the bar, the detail.
void build_back(UpdateExecutor* executor, UpdateExecutorInstallScene* scene) {
    scene->back_layout = flex_layout_alloc(executor->back_container, FlexLayoutTypeColumn);
    // In a column the first alignment acts vertically, so End moves the children down and leaves
    // the free space above them.
    flex_layout_set_align(scene->back_layout, FlexLayoutAlignEnd, FlexLayoutAlignStart,
                          FlexLayoutAlignCenter);
    widget_set_padding(flex_layout_get_base(scene->back_layout), 2, 2, 0, 0);

    // The head row is a flex box of its own inside the column, so the icon and the headline sit
    // side by side while the bar stays below them.
    FlexBox* head = flex_box_alloc(flex_layout_get_base(scene->back_layout));
    flex_box_set_flow(head, FlexBoxFlowRow);
    flex_box_set_align(head, FlexBoxAlignStart, FlexBoxAlignEnd);
    flex_box_set_spacing(head, 4);
    widget_set_margin(flex_box_get_base(head), 0, 0, 0, 7);
    Image* icon = image_alloc(flex_box_get_base(head));
    image_set_source(icon, reinterpret_cast<const char*>(&I_install_back_12x12));
    widget_set_padding(image_get_base(icon), 0, 0, 0, 1);
    update_executor_scene_label(flex_box_get_base(head), "Installing update", FONT_REGISTRY_PATH_REGULAR_9);
    scene->back_percent_label =
        update_executor_scene_label(flex_box_get_base(head), "0%", FONT_REGISTRY_PATH_REGULAR_9);
    // Takes the percentage out of the row's flow. Without this the row would place it right after
    // the headline, and the right alignment set next would not decide its position.
    widget_set_ignore_layout(label_get_base(scene->back_percent_label), true);
    widget_set_align(label_get_base(scene->back_percent_label), AlignRightMid);

    scene->back_progress_bar = progress_bar_alloc(flex_layout_get_base(scene->back_layout));
    widget_set_height(progress_bar_get_base(scene->back_progress_bar), 6);
    widget_set_margin(progress_bar_get_base(scene->back_progress_bar), 0, 0, 0, 15);

    FlexBox* foot = flex_box_alloc(flex_layout_get_base(scene->back_layout));
    flex_box_set_flow(foot, FlexBoxFlowRow);
    flex_box_set_align(foot, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(foot, 3);
    widget_set_padding(flex_box_get_base(foot), 0, 0, 0, 8);
    // Starts empty because no report has been shown yet; the first progress event fills in the
    // stage's description.
    scene->back_detail_label =
        update_executor_scene_label(flex_box_get_base(foot), "", FONT_REGISTRY_PATH_REGULAR_7);
    label_set_text_color(scene->back_detail_label, update_executor_detail_color);
}

} // namespace

// Builds both displays under one lock, so neither is seen half built. The screen starts at "0%"
// with an empty detail whatever the stored report says; the progress event that
// update_executor_task_on_progress sends after entering the scene brings in the real values.
void update_executor_scene_install_on_enter(void* context) {
    zeli_check(context);
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorInstallScene* scene = scene_data(executor);
    gui_lock(executor->gui);
    build_front(executor, scene);
    build_back(executor, scene);
    gui_unlock(executor->gui);
}

// Copies the stored report to both displays. The event carries no data itself: the percentage and
// the text are read from the executor, where update_executor_task_on_progress puts them before it
// sends the event.
bool update_executor_scene_install_on_event(const SceneManagerEvent* event, void* context) {
    zeli_check(context);
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(context);
    // Any other event is answered with true and changes nothing; the widgets are touched only for
    // a progress report.
    if(event->type != SceneManagerEventTypeCustom || event->event != UpdateExecutorEventUpdateProgress) {
        return true;
    }
    UpdateExecutorInstallScene* scene = scene_data(executor);
    // Read once so that both labels and both bars show the same number. With 42 the labels read
    // "42%" and the bars get the value 42.
    const unsigned percent = executor->update_percent;
    gui_lock(executor->gui);
    // In the format "%u%%" the doubled sign prints one percent character.
    label_set_text_fmt(scene->front_percent_label, "%u%%", percent);
    progress_bar_set_value(scene->front_progress_bar, (int32_t)percent);
    label_set_text_fmt(scene->back_percent_label, "%u%%", percent);
    progress_bar_set_value(scene->back_progress_bar, (int32_t)percent);
    // The text is borrowed from the task and read here while its report is still being delivered,
    // since the event is handled inside the progress callback.
    label_set_text(scene->back_detail_label, executor->update_status);
    // The percentage may have changed its width: the fader goes back to its left edge.
    overlap_fader_realign(scene->front_fader);
    gui_unlock(executor->gui);
    return true;
}

// Freeing the two layouts takes down both screens; the record is cleared afterwards, so the label,
// bar and fader pointers do not outlive their widgets.
void update_executor_scene_install_on_exit(void* context) {
    zeli_check(context);
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorInstallScene* scene = scene_data(executor);
    gui_lock(executor->gui);
    flex_layout_free(scene->back_layout);
    flex_layout_free(scene->front_layout);
    gui_unlock(executor->gui);
    *scene = UpdateExecutorInstallScene{};
}
