// The success and the restart screens: each shows a picture beside its text on the front and above it on
// the back; success a checkmark image, restart a spinning animation, both files of the card. A file that
// cannot be loaded shows the load-error picture in its place; the text stays.

#include "update_executor_scene.h"

#include "anim_player.h"
#include "font_registry.h"
#include "image.h"

#include "core/check.h"

// A macro rather than a constant, because the compiler joins it with the string literals that
// follow it below.
#define ASSETS "/ext/apps_assets/shared/"

namespace {

constexpr const char* kCheckmarkFront = ASSETS "images/checkmark_front_8x8.image";
constexpr const char* kCheckmarkBack = ASSETS "images/checkmark_back_11x11.image";
constexpr const char* kSpinnerFront = ASSETS "animations/spinner_front_8x8.anim";
constexpr const char* kSpinnerBack = ASSETS "animations/spinner_back_16x16.anim";

// Lets enter build both screens: the function creates the picture under the given parent and
// returns its base widget, which enter may then pad.
typedef Widget* (*PictureMaker)(Widget* parent, const char* source);

// The image pointer is not kept anywhere; the scene remembers only the box the picture hangs in.
Widget* checkmark(Widget* parent, const char* path) {
    Image* image = image_alloc(parent);
    image_set_source(image, path);
    return image_get_base(image);
}

Widget* spinner(Widget* parent, const char* path) {
    AnimPlayer* player = anim_player_alloc(parent);
    anim_player_set_source(player, path); // plays from the first frame on
    return anim_player_get_base(player);
}

// Valid for the success and restart scenes only, since the other scenes keep data of a different
// type.
UpdateExecutorStatusScene* scene_data(UpdateExecutor* executor, UpdateExecutorSceneIdx id) {
    return static_cast<UpdateExecutorStatusScene*>(scene_manager_get_scene_data(executor->scene_manager, id));
}

// Builds the front and then the back display under a single GUI lock, so that no half-built screen
// is drawn. The picture is added before the label because the order of the children decides which
// comes first in the row or column.
void enter(void* context, UpdateExecutorSceneIdx id, PictureMaker picture, const char* front_source,
           const char* back_source, const char* text, bool padded_back_picture) {
    zeli_check(context);
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorStatusScene* scene = scene_data(executor, id);
    gui_lock(executor->gui);
    scene->front_box = update_executor_scene_front_row(executor->front_container);
    picture(flex_box_get_base(scene->front_box), front_source);
    update_executor_scene_label(flex_box_get_base(scene->front_box), text, FONT_REGISTRY_PATH_REGULAR_5);

    scene->back_box = update_executor_scene_back_column(executor->back_container);
    flex_box_set_spacing(scene->back_box, 7);
    Widget* back_picture = picture(flex_box_get_base(scene->back_box), back_source);
    // Only the success screen asks for this padding; the restart spinner is placed without it.
    if(padded_back_picture) {
        widget_set_padding(back_picture, 2, 3, 2, 3);
    }
    update_executor_scene_label(flex_box_get_base(scene->back_box), text, FONT_REGISTRY_PATH_REGULAR_9);
    gui_unlock(executor->gui);
}

// Frees the two boxes under the GUI lock and then clears the scene data, so no pointer to a freed
// box remains.
void leave(void* context, UpdateExecutorSceneIdx id) {
    zeli_check(context);
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorStatusScene* scene = scene_data(executor, id);
    gui_lock(executor->gui);
    flex_box_free(scene->back_box);
    flex_box_free(scene->front_box);
    gui_unlock(executor->gui);
    *scene = UpdateExecutorStatusScene{};
}

} // namespace

void update_executor_scene_success_on_enter(void* context) {
    enter(context, UpdateExecutorSceneIdxSuccess, checkmark, kCheckmarkFront, kCheckmarkBack,
          "Update completed", true);
}

void update_executor_scene_reboot_on_enter(void* context) {
    enter(context, UpdateExecutorSceneIdxReboot, spinner, kSpinnerFront, kSpinnerBack, "Restarting device",
          false);
}

// Serves both scenes, as neither looks at the event.
bool update_executor_scene_status_on_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    zeli_check(context);
    return true;
}

// The scene index must be the one used on entry, or the boxes of the other scene would be freed.
void update_executor_scene_success_on_exit(void* context) {
    leave(context, UpdateExecutorSceneIdxSuccess);
}

void update_executor_scene_reboot_on_exit(void* context) {
    leave(context, UpdateExecutorSceneIdxReboot);
}
