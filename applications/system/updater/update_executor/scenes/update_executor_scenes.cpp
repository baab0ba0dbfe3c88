// The scene table and what the scenes share.

#include "update_executor_scene.h"

#include "core/check.h"

// The fields are positional: enter, exit, event, then the size of the scene's record. That size
// must belong to the type its scene_data casts to.
const Scene update_executor_internal_scene_install = {
    update_executor_scene_install_on_enter, update_executor_scene_install_on_exit,
    update_executor_scene_install_on_event, sizeof(UpdateExecutorInstallScene)};
const Scene update_executor_internal_scene_failure = {
    update_executor_scene_failure_on_enter, update_executor_scene_failure_on_exit,
    update_executor_scene_failure_on_event, sizeof(UpdateExecutorFailureScene)};
// Success and reboot share one event handler and one record type; they differ in what they build
// and free.
const Scene update_executor_internal_scene_success = {
    update_executor_scene_success_on_enter, update_executor_scene_success_on_exit,
    update_executor_scene_status_on_event, sizeof(UpdateExecutorStatusScene)};
const Scene update_executor_internal_scene_reboot = {
    update_executor_scene_reboot_on_enter, update_executor_scene_reboot_on_exit,
    update_executor_scene_status_on_event, sizeof(UpdateExecutorStatusScene)};

// Rows are found by UpdateExecutorSceneIdx, so their order must follow the enum. A scene added to
// the enum without a row here would leave a null entry.
const SceneArray update_executor_internal_scenes[UpdateExecutorSceneIdxsCount] = {
    &update_executor_internal_scene_install,
    &update_executor_internal_scene_failure,
    &update_executor_internal_scene_success,
    &update_executor_internal_scene_reboot,
};

// Touches widgets without locking, so the caller holds the GUI lock. The label belongs to its
// parent; the pointer is returned for further styling.
Label* update_executor_scene_label(Widget* parent, const char* text, const char* font) {
    Label* label = label_alloc(parent);
    label_set_font(label, font);
    label_set_text(label, text);
    return label;
}

// Also called with the GUI lock held; the caller keeps the box and frees it on exit.
FlexBox* update_executor_scene_front_row(Widget* container) {
    FlexBox* box = flex_box_alloc(container);
    flex_box_set_flow(box, FlexBoxFlowRow);
    flex_box_set_align(box, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(box, 2);
    widget_set_align(flex_box_get_base(box), AlignLeftMid);
    return box;
}

// Sets no spacing between its children, so callers add margins where they want gaps.
FlexBox* update_executor_scene_back_column(Widget* container) {
    FlexBox* box = flex_box_alloc(container);
    flex_box_set_flow(box, FlexBoxFlowColumn);
    flex_box_set_align(box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    widget_set_align(flex_box_get_base(box), AlignCenter);
    return box;
}
