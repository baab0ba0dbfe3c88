// The update task object, its progress arithmetic and its status texts.

#include "update_task_i.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"

#define TAG "UpdExecWorker"

// The zeroed memory matters: with no callback set, reports go nowhere, and total_progress_points
// of 0 marks that the run's work is not yet known. The thread gets the task both as its argument
// and as the context of its state callback, and is not started here.
UpdateExecutorTask* update_executor_task_alloc(void) {
    UpdateExecutorTask* task = static_cast<UpdateExecutorTask*>(memmgr_calloc(1, sizeof(UpdateExecutorTask)));
    task->state.stage = UpdateExecutorTaskStageProgress;
    task->state.status = zeli_string_alloc();
    task->config = update_config_alloc();
    task->storage = static_cast<Storage*>(zeli_record_open(RECORD_STORAGE));
    task->file = storage_file_alloc(task->storage);
    task->thread = zeli_thread_alloc_ex("UpdateWorker", 5120, update_executor_task_worker_general, task);
    zeli_thread_set_state_callback(task->thread, update_task_worker_thread_cb);
    zeli_thread_set_state_context(task->thread, task);
    return task;
}

// Joins first, because the worker uses the file, the configuration and the status string until it
// ends. The call therefore blocks for as long as the worker runs.
void update_executor_task_free(UpdateExecutorTask* update_task) {
    zeli_check(update_task);
    zeli_thread_join(update_task->thread);
    zeli_thread_free(update_task->thread);
    // The worker may end with its file still open, so it is closed before the object is freed, and
    // both happen before the storage record is closed.
    if(storage_file_is_open(update_task->file)) {
        storage_file_close(update_task->file);
    }
    storage_file_free(update_task->file);
    update_config_free(update_task->config);
    zeli_record_close(RECORD_STORAGE);
    zeli_string_free(update_task->state.status);
    memmgr_free(update_task);
}

void update_executor_task_set_progress_callback(UpdateExecutorTask* update_task,
                                                UpdateExecutorTaskProgressCallback callback, void* context) {
    zeli_check(update_task);
    update_task->status_change_callback = callback;
    update_task->status_change_callback_context = context;
}

// Only a thread in the Stopped state may be started; anything else fails the check.
void update_executor_task_start(UpdateExecutorTask* update_task) {
    zeli_check(update_task);
    zeli_check(zeli_thread_get_state(update_task->thread) == ZeliThreadStateStopped);
    zeli_thread_start(update_task->thread);
}

bool update_executor_task_is_running(UpdateExecutorTask* update_task) {
    zeli_check(update_task);
    return zeli_thread_get_state(update_task->thread) == ZeliThreadStateRunning;
}

// Returns the live state, not a copy: the worker goes on changing it, and the pointer ends with
// the task.
const UpdateExecutorTaskState* update_executor_task_get_state(UpdateExecutorTask* update_task) {
    zeli_check(update_task);
    return &update_task->state;
}

// Updates the state in a fixed order: status text, stage, points of the finished stages,
// percentage, overall percentage, then the callback. The error text describes the stage that was
// running, so it has to be made before the stage is overwritten.
void update_executor_task_set_progress(UpdateExecutorTask* update_task, UpdateExecutorTaskStage stage,
                                       uint8_t progress) {
    zeli_check(update_task);
    // The stage is used as an index into the description and weight tables, so it must be below
    // the MAX entry.
    zeli_check(stage < UpdateExecutorTaskStageMAX);
    UpdateExecutorTaskState* s = &update_task->state;
    // A percentage alone leaves the stage and its text as they are, and is not logged.
    if(stage == UpdateExecutorTaskStageProgress) {
        s->stage_progress = progress;
    } else {
        ZELI_LOG_I(TAG, "Stage %d, progress %d", stage, progress);
        if(update_executor_task_stage_is_error(stage)) {
            // Returns before the callback too, so the first cause stays on record and is reported
            // once.
            if(update_executor_task_stage_is_error(s->stage)) {
                return;
            }
            // Uses the old stage and its last percentage. If stage number 4 fails at 30, the text
            // ends in "#[4-30]", and the percentage stays 30 because an error does not store its
            // own below.
            zeli_string_printf(s->status, "%s\n#[%d-%d]",
                               update_task_get_error_message(s->stage, s->stage_progress), s->stage,
                               s->stage_progress);
        } else {
            zeli_string_set_str(s->status, update_task_stage_descr[stage]);
        }
        s->stage = stage;
        // The range test relies on the order of the enum. The points depend on the selected
        // groups, so those must be set before the first stage in this range is reported; stages
        // outside it keep the previous points.
        if(stage >= UpdateExecutorTaskStageReadManifest &&
           stage <= UpdateExecutorTaskStageResourcesFileUnpack) {
            s->completed_stages_points = update_task_points_before(stage, s->groups);
        }
        if(!update_executor_task_stage_is_error(stage)) {
            s->stage_progress = progress;
        }
    }
    // While the total is still 0 there is nothing to measure against, so the overall value is
    // fixed at 1. Completed and Error keep the last computed value.
    if(s->total_progress_points == 0) {
        s->overall_progress = 1;
    } else if(s->stage != UpdateExecutorTaskStageCompleted && s->stage != UpdateExecutorTaskStageError) {
        // The weight comes from the stored stage and not from the argument, which may be Progress.
        s->overall_progress =
            update_task_overall_progress(s->completed_stages_points, s->total_progress_points,
                                         update_task_stage_progress[s->stage].weight, progress);
    }
    // Passes the stored stage as well, so a report of a percentage alone still names the stage it
    // belongs to. The text points into the status string, which the next stage change rewrites.
    if(update_task->status_change_callback) {
        update_task->status_change_callback(zeli_string_get_cstr(s->status), s->stage, s->overall_progress,
                                            update_task->status_change_callback_context);
    }
}

// The task has one file object for all its stages, so opening a file ends the use of the previous
// one, even if the new one cannot be opened and false is returned.
bool update_executor_task_open_file(UpdateExecutorTask* update_task, const ZeliString* filename) {
    zeli_check(update_task);
    zeli_check(filename);
    update_task_close_file(update_task);
    ZELI_LOG_I(TAG, "Opening file: %s", zeli_string_get_cstr(filename));
    return storage_file_open(update_task->file, zeli_string_get_cstr(filename), FSAM_READ,
                             FSOM_OPEN_EXISTING);
}

// Does nothing when no file is open, so it can be called at any point.
void update_task_close_file(UpdateExecutorTask* update_task) {
    zeli_check(update_task);
    if(storage_file_is_open(update_task->file)) {
        storage_file_close(update_task->file);
    }
}

// Asks the storage by path and leaves the task's open file alone.
bool update_task_check_file_exists(UpdateExecutorTask* update_task, const ZeliString* filename) {
    zeli_check(update_task);
    zeli_check(filename);
    return storage_file_exists(update_task->storage, zeli_string_get_cstr(filename));
}
