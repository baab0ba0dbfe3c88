#pragma once
// The update task: performs an update from start to end on its "UpdateWorker" thread. It reads the
// pointer file, the session file and the manifest, chooses its stage groups, runs them in the order
// microcontroller firmware, co-processor radio stack, co-processor firmware, resources, and reports every
// change of stage or percentage through one progress callback: a status text (after a failure the error
// text of the failing stage and percentage, "<text>\n#[S-P]"), the stage and the overall percentage
// weighted by the stages' fixed weights. On success it deletes the session file and resets the device;
// on failure it stays in the Error stage.
//
// Log tags: "UpdExecWorker" for the task object, "UpdExecTask" for the stages.

#include "core/zeli_string.h"
#include "update_task_tables.h"

#include <stdbool.h>
#include <stdint.h>

typedef struct UpdateExecutorTask UpdateExecutorTask;

typedef struct {
    UpdateExecutorTaskStage stage;
    uint8_t overall_progress; // 0 to 100
    uint8_t stage_progress;   // within the current stage (a failure keeps the failing percentage)
    ZeliString* status;       // owned by the task
    uint8_t groups;           // UpdateExecutorTaskStageGroup bits selected for this run
    uint32_t total_progress_points;
    uint32_t completed_stages_points;
} UpdateExecutorTaskState;

// Called synchronously on the worker thread; the status text is valid only during the call.
typedef void (*UpdateExecutorTaskProgressCallback)(const char* status, UpdateExecutorTaskStage stage,
                                                   uint8_t overall_progress, void* context);

// Stage Progress, empty status, a new update configuration, the "storage" record opened, one file object,
// and the worker thread (not started).
UpdateExecutorTask* update_executor_task_alloc(void);
// Joins the worker thread and frees everything the task holds.
void update_executor_task_free(UpdateExecutorTask* update_task);
// A null callback turns reporting off.
void update_executor_task_set_progress_callback(UpdateExecutorTask* update_task,
                                                UpdateExecutorTaskProgressCallback callback, void* context);
// Starting a task that runs is a broken invariant.
void update_executor_task_start(UpdateExecutorTask* update_task);
bool update_executor_task_is_running(UpdateExecutorTask* update_task);
const UpdateExecutorTaskState* update_executor_task_get_state(UpdateExecutorTask* update_task);

// The one reporting operation: a new stage (with its percentage) or, with UpdateExecutorTaskStageProgress,
// a new percentage of the current stage. Error is terminal: a second Error report is ignored.
void update_executor_task_set_progress(UpdateExecutorTask* update_task, UpdateExecutorTaskStage stage,
                                       uint8_t progress);

// The task's one file object: closes it if open, then opens `filename` for reading, existing file only.
bool update_executor_task_open_file(UpdateExecutorTask* update_task, const ZeliString* filename);
void update_task_close_file(UpdateExecutorTask* update_task);
bool update_task_check_file_exists(UpdateExecutorTask* update_task, const ZeliString* filename);

// The worker's body and its stages (update_task_general, update_task_resources).
int32_t update_executor_task_worker_general(void* context);
bool update_executor_task_parse_manifest(UpdateExecutorTask* update_task);
uint8_t update_task_get_task_groups(UpdateExecutorTask* update_task);
bool update_task_write_dfu(UpdateExecutorTask* update_task);
bool update_task_write_917(UpdateExecutorTask* update_task, bool use_stack_image);
bool update_task_handle_resources(UpdateExecutorTask* update_task);
void update_task_cleanup_resources(UpdateExecutorTask* update_task);
// Reports the read position of the archive: one report per entry, before the entry is extracted.
bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context);
// Progress of the DFU passes, reported as the current stage's percentage of the task given as context.
void update_task_file_progress(uint8_t progress, void* context);
