#pragma once
// The update executor: the one application of the update image. Its service creates the update task,
// starts it and turns every progress report into what the two displays show: the install screen with
// bars and percentages, the failure screen with the error text, the success screen and the restart
// screen. It takes no input: after success the task resets the device, after a failure the failure screen
// stays.
//
// It draws nothing itself: each screen is a scene of its scene manager, built from GUI modules in two
// container widgets on the GUI's main layer, one per display. The reports run on the task's thread and
// change scenes there; every widget access holds the GUI lock, taken once per scene callback.

#include "update_executor/worker/update_task_tables.h"

#include <stdint.h>

typedef struct UpdateExecutor UpdateExecutor;

// The scenes, which are also the rows of the scene table.
typedef enum {
    UpdateExecutorSceneIdxInstall = 0,
    UpdateExecutorSceneIdxFailure = 1,
    UpdateExecutorSceneIdxSuccess = 2,
    UpdateExecutorSceneIdxReboot = 3,
    UpdateExecutorSceneIdxsCount = 4,
} UpdateExecutorSceneIdx;

// Service entry (thread "UpdateExecutorSvc", 2048 bytes of stack): allocates the executor, runs its event
// loop, which nothing ever stops while the device runs, frees the executor and returns 0.
int32_t update_executor_srv(void* arg);

// Opens "gui" and "storage", allocates the task, the scene manager and the event loop, makes the two
// containers, builds the install screen and only then starts the task.
UpdateExecutor* update_executor_alloc(void);
// Frees in the reverse order of use: the scene manager (leaving the current scene), the containers, the
// event loop, the task (with its callback cleared first), the records, the executor.
void update_executor_free(UpdateExecutor* executor);

// The task's progress callback (on the task's thread): stores the report, then shows it. A Completed
// report shows the success screen for 2.5 s and the restart screen for 3 s before it returns; an error
// report switches to the failure screen once, with the error text; any other report refreshes the install
// screen.
void update_executor_task_on_progress(const char* status, UpdateExecutorTaskStage stage, uint8_t percent,
                                      void* context);

// For a host that watches the device: told of every report before it is shown and of every scene after it
// has been built (on the task's thread, without the GUI lock). Null (the default) watches nothing.
typedef struct {
    void (*report)(const char* status, UpdateExecutorTaskStage stage, uint8_t percent, void* context);
    void (*scene_entered)(UpdateExecutorSceneIdx scene, const char* status, void* context);
    void* context;
} UpdateExecutorObserver;

void update_executor_set_observer(const UpdateExecutorObserver* observer);
// "install", "failure", "success" or "reboot".
const char* update_executor_scene_name(UpdateExecutorSceneIdx scene);
