#pragma once
// The executor's record, shared with its scenes.

#include "update_executor.h"

#include "gui.h"
#include "scene_manager.h"
#include "storage.h"
#include "update_executor/worker/update_task.h"

#include "core/event_loop.h"

typedef enum {
    UpdateExecutorEventUpdateProgress = 0, // a new report is in update_status / update_percent
    UpdateExecutorEventSceneEventsStart = 1,
} UpdateExecutorEvent;

struct UpdateExecutor {
    Gui* gui;
    Storage* storage; // held for the executor's lifetime
    ZeliEventLoop* event_loop;
    UpdateExecutorTask* update_task;
    SceneManager* scene_manager;
    Widget* back_container;    // on the main layer's back root
    Widget* front_container;   // on the main layer's front root
    const char* update_status; // the last report's text, borrowed from the task
    uint8_t update_percent;    // the last report's overall percentage
};
