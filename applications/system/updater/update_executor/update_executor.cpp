/*
 * Turns the update task's progress reports into scene changes on the two displays. The service
 * thread allocates the executor, enters the install scene, starts the task and then waits in an
 * event loop, while the reports arrive on the task's thread. Each report is stored in the executor
 * first and then shown, either by replacing the scene or by sending it a progress event, because
 * the scenes read the stored values. A single observer, shared by the whole program, can follow
 * the reports and the scene changes.
 */
#include "update_executor_i.h"

#include "scenes/update_executor_scene.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/record.h"

namespace {

// How long the success and the restart screens show before the task goes on to its reset.
constexpr uint32_t kSuccessShowMs = 2500;
// The final report therefore holds the task for 2500 + 3000 = 5500 ms before it can go on.
constexpr uint32_t kRebootShowMs = 3000;

// Empty pointers mean nobody is watching, so both calls are guarded by a null test.
UpdateExecutorObserver observer = {};

void tell_scene_entered(UpdateExecutor* executor, UpdateExecutorSceneIdx scene) {
    if(observer.scene_entered) {
        observer.scene_entered(scene, executor->update_status, observer.context);
    }
}

// Replaces the current scene instead of stacking a new one on it. The observer hears of it only
// after the new scene's on_enter has run.
void replace_scene(UpdateExecutor* executor, UpdateExecutorSceneIdx scene) {
    scene_manager_replace_current_scene(executor->scene_manager, scene);
    tell_scene_entered(executor, scene);
}

} // namespace

// Copies the structure, so the caller's own may go away, but what its context points to must stay
// alive. To hear of the first install screen, set it before update_executor_alloc, which announces
// that scene itself.
void update_executor_set_observer(const UpdateExecutorObserver* watcher) {
    observer = watcher ? *watcher : UpdateExecutorObserver{};
}

const char* update_executor_scene_name(UpdateExecutorSceneIdx scene) {
    switch(scene) {
        case UpdateExecutorSceneIdxInstall:
            return "install";
        case UpdateExecutorSceneIdxFailure:
            return "failure";
        case UpdateExecutorSceneIdxSuccess:
            return "success";
        case UpdateExecutorSceneIdxReboot:
            return "reboot";
        // Also reached by UpdateExecutorSceneIdxsCount, which is a count and not a scene.
        default:
            return "unknown";
    }
}

void update_executor_task_on_progress(const char* status, UpdateExecutorTaskStage stage, uint8_t percent,
                                      void* context) {
    zeli_check(context);
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(context);
    if(observer.report) {
        observer.report(status, stage, percent, observer.context);
    }
    // Stored before any scene change: the failure scene reads the text while it is being built and
    // does not read it again.
    executor->update_status = status;
    executor->update_percent = percent;
    if(stage == UpdateExecutorTaskStageCompleted) {
        // The task goes on to its reset when this returns: both screens show for their whole time first.
        replace_scene(executor, UpdateExecutorSceneIdxSuccess);
        zeli_delay_ms(kSuccessShowMs);
        replace_scene(executor, UpdateExecutorSceneIdxReboot);
        zeli_delay_ms(kRebootShowMs);
        return;
    }
    const UpdateExecutorSceneIdx wanted = update_executor_task_stage_is_error(stage)
                                              ? UpdateExecutorSceneIdxFailure
                                              : UpdateExecutorSceneIdxInstall;
    // Replaces the scene only when the kind of screen changes. Reports of 10 and then 11 percent
    // on the install screen rebuild nothing and only send the event below.
    if(scene_manager_get_current_scene_id(executor->scene_manager) != (uint32_t)wanted) {
        replace_scene(executor, wanted);
    }
    // Sent after a switch as well, because a newly built install screen still shows "0%" until
    // this event fills it.
    scene_manager_handle_custom_event(executor->scene_manager, UpdateExecutorEventUpdateProgress);
}

UpdateExecutor* update_executor_alloc(void) {
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(memmgr_malloc(sizeof(UpdateExecutor)));
    executor->gui = static_cast<Gui*>(zeli_record_open(RECORD_GUI));
    executor->storage = static_cast<Storage*>(zeli_record_open(RECORD_STORAGE));
    executor->update_status = "";
    executor->update_percent = 0;
    executor->update_task = update_executor_task_alloc();
    // The executor is passed as the context that every scene callback casts back. No scene is
    // entered yet, so the containers can still be made afterwards.
    executor->scene_manager =
        scene_manager_alloc(update_executor_internal_scenes, UpdateExecutorSceneIdxsCount, executor);
    executor->event_loop = zeli_event_loop_alloc();

    gui_lock(executor->gui);
    GuiLayer* layer = gui_get_layer(executor->gui, GuiLayerIdMain);
    executor->back_container = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    executor->front_container = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    // Released before the first scene is entered, since its on_enter takes the lock itself.
    gui_unlock(executor->gui);

    // The install screen stands before the task reports anything.
    scene_manager_next_scene(executor->scene_manager, UpdateExecutorSceneIdxInstall);
    tell_scene_entered(executor, UpdateExecutorSceneIdxInstall);
    // Set before the start, so the worker's first report already finds the callback and its
    // context.
    update_executor_task_set_progress_callback(executor->update_task, update_executor_task_on_progress,
                                               executor);
    update_executor_task_start(executor->update_task);
    return executor;
}

void update_executor_free(UpdateExecutor* executor) {
    zeli_check(executor);
    // Goes before the containers, because leaving the scene frees widgets that stand inside them.
    scene_manager_free(executor->scene_manager);
    gui_lock(executor->gui);
    widget_free(executor->back_container);
    widget_free(executor->front_container);
    gui_unlock(executor->gui);
    zeli_event_loop_free(executor->event_loop);
    if(executor->update_task) {
        // Cleared before the free below, which waits for the worker to end; reports made after
        // this point are not delivered to the executor.
        update_executor_task_set_progress_callback(executor->update_task, nullptr, nullptr);
        update_executor_task_free(executor->update_task);
    }
    zeli_record_close(RECORD_STORAGE);
    zeli_record_close(RECORD_GUI);
    memmgr_free(executor);
}

int32_t update_executor_srv(void* arg) {
    (void)arg;
    UpdateExecutor* executor = update_executor_alloc();
    // Nothing is subscribed to the loop: this thread only keeps the executor alive while the task works.
    zeli_event_loop_run(executor->event_loop);
    update_executor_free(executor);
    return 0;
}
