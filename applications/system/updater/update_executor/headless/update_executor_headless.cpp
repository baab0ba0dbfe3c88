#include "update_executor_headless.h"

#include "storage.h"
#include "update_executor/worker/update_task.h"

#include "core/check.h"
#include "core/base.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/semaphore.h"

namespace {

UpdateExecutorHeadlessSink headless_sink = {};

struct UpdateExecutorHeadless {
    Storage* storage; // held for the executor's lifetime, as the executor with screens does
    UpdateExecutorTask* update_task;
    ZeliSemaphore* failed; // released at the first error report
    char* error_status;    // that report's text
};

void update_executor_headless_on_progress(const char* status, UpdateExecutorTaskStage stage, uint8_t percent,
                                          void* context) {
    zeli_check(context);
    UpdateExecutorHeadless* executor = static_cast<UpdateExecutorHeadless*>(context);
    if(headless_sink.report) {
        headless_sink.report(status, stage, percent, headless_sink.context);
    }
    if(update_executor_task_stage_is_error(stage) && executor->error_status == nullptr) {
        executor->error_status = memmgr_strdup(status);
        zeli_semaphore_release(executor->failed);
    }
}

} // namespace

void update_executor_headless_set_sink(const UpdateExecutorHeadlessSink* sink) {
    headless_sink = sink ? *sink : UpdateExecutorHeadlessSink{};
}

int32_t update_executor_headless_srv(void* arg) {
    (void)arg;
    UpdateExecutorHeadless* executor =
        static_cast<UpdateExecutorHeadless*>(memmgr_malloc(sizeof(UpdateExecutorHeadless)));
    executor->storage = static_cast<Storage*>(zeli_record_open(RECORD_STORAGE));
    executor->update_task = update_executor_task_alloc();
    executor->failed = zeli_semaphore_alloc(1, 0);
    update_executor_task_set_progress_callback(executor->update_task, update_executor_headless_on_progress,
                                               executor);
    update_executor_task_start(executor->update_task);

    // Success ends in the worker's reset; only a failure comes back here.
    zeli_semaphore_acquire(executor->failed, ZeliWaitForever);
    // The error report is the worker's last act: freeing the task waits for its thread to end.
    update_executor_task_set_progress_callback(executor->update_task, nullptr, nullptr);
    update_executor_task_free(executor->update_task);
    executor->update_task = nullptr;
    if(headless_sink.failed) {
        headless_sink.failed(executor->error_status, headless_sink.context);
    }
    memmgr_free(executor->error_status);
    executor->error_status = nullptr;
    // Where the failure screen would stay.
    for(;;) {
        zeli_semaphore_acquire(executor->failed, ZeliWaitForever);
    }
}
