// The failure screen: a sign and "Update failed" on each display and, on the back, the error text of the
// report that brought it (two lines: the message and "#[stage-percent]"). It is built once and never
// refreshed: later reports change nothing on it.

#include "update_executor_scene.h"

#include "font_registry.h"
#include "image.h"
#include "lvgl_addons/assets/builtin_images.h"

#include "core/check.h"

namespace {

// Fetches this scene's record from the scene manager; the size comes from the scene table, so the
// index used here and the type of the cast must name the same scene.
UpdateExecutorFailureScene* scene_data(UpdateExecutor* executor) {
    return static_cast<UpdateExecutorFailureScene*>(
        scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdxFailure));
}

} // namespace

void update_executor_scene_failure_on_enter(void* context) {
    zeli_check(context);
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorFailureScene* scene = scene_data(executor);
    gui_lock(executor->gui);
    // The row and the column are kept in the record because on_exit needs them; the two signs and
    // the headline are only reached through their parent box.
    scene->front_box = update_executor_scene_front_row(executor->front_container);
    Image* front_sign = image_alloc(flex_box_get_base(scene->front_box));
    image_set_source(front_sign, reinterpret_cast<const char*>(&I_error_front_8x8));
    update_executor_scene_label(flex_box_get_base(scene->front_box), "Update failed",
                                FONT_REGISTRY_PATH_REGULAR_5);

    scene->back_box = update_executor_scene_back_column(executor->back_container);
    Image* back_sign = image_alloc(flex_box_get_base(scene->back_box));
    image_set_source(back_sign, reinterpret_cast<const char*>(&I_error_back_11x11));
    widget_set_padding(image_get_base(back_sign), 2, 3, 2, 3);
    Label* headline = update_executor_scene_label(flex_box_get_base(scene->back_box), "Update failed",
                                                  FONT_REGISTRY_PATH_REGULAR_9);
    // The back column sets no spacing of its own, so the gaps between its children come from
    // margins like this one.
    widget_set_margin(label_get_base(headline), 0, 0, 6, 0);
    // Reads update_status while the screen is built, so the report must be stored before the scene
    // is entered. A failure in stage number 4 at 30 percent gives the message, a line break and
    // "#[4-30]".
    scene->back_detail_label = update_executor_scene_label(
        flex_box_get_base(scene->back_box), executor->update_status, FONT_REGISTRY_PATH_REGULAR_7);
    label_set_text_color(scene->back_detail_label, update_executor_detail_color);
    widget_set_margin(label_get_base(scene->back_detail_label), 0, 0, 2, 0);
    gui_unlock(executor->gui);
}

// Answers true to whatever arrives: the progress event sent right after the switch to this screen
// ends here without touching a widget.
bool update_executor_scene_failure_on_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    zeli_check(context);
    return true;
}

// Frees the two boxes under the lock, then clears the record so that no pointer to a freed widget
// is left for a later entry.
void update_executor_scene_failure_on_exit(void* context) {
    zeli_check(context);
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorFailureScene* scene = scene_data(executor);
    gui_lock(executor->gui);
    flex_box_free(scene->back_box);
    flex_box_free(scene->front_box);
    gui_unlock(executor->gui);
    *scene = UpdateExecutorFailureScene{};
}
