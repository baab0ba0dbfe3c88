#pragma once
// The update executor without screens: the service that creates and starts the update task and hands
// every report of it to a sink, where the executor with screens would draw its install, failure, success
// and restart screens. It is meant for runs without displays (CI, servers): on the host the sink is the
// console of updater-sim.
//
// It takes the executor's place in the service table: thread "UpdateExecutorSvc", stack 2048 bytes, last
// entry. The worker ends as it does under the screens: after success its thread-end handling deletes the
// session file and resets the device; after a failure the error report is the last one, and once the
// worker has ended the sink is told. Without screens there is nothing to show for 2.5 s and 3 s after the
// Completed report, so the reset follows it at once.

#include "update_executor/worker/update_task_tables.h"

#include <stdint.h>

typedef struct {
    // Every report of the task, on the worker thread while the worker waits; `status` is valid during the
    // call only.
    void (*report)(const char* status, UpdateExecutorTaskStage stage, uint8_t percent, void* context);
    // The update failed: its error report (`status`, the error text) was the last one and the worker has
    // ended. On the device the failure screen would stay until something restarts the device; a host sink
    // ends the run here. When it returns, the service waits for ever, as that screen does.
    void (*failed)(const char* status, void* context);
    void* context;
} UpdateExecutorHeadlessSink;

// Host setting that outlives runs; null (the default) makes the service report nothing but its own log.
void update_executor_headless_set_sink(const UpdateExecutorHeadlessSink* sink);

// Service entry.
int32_t update_executor_headless_srv(void* arg);
