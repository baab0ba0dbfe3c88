// The library's operating-system services on the core runtime: threads with the mapped priorities, the
// one-waiter sync, the mutex, the global lock the timer handler takes, and the misuse that stops the system.

#include "core/kernel.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "kern.h"
#include "lvgl.h"
#include "misuse.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

void run(std::function<void()> body) {
    FirmwareRun r = firmware_run_service(std::move(body));
    EXPECT_TRUE(r.child_ok) << r.failure << r.console;
    EXPECT_FALSE(r.crashed) << r.console;
}

// What a thread of the library saw of itself.
struct Seen {
    void* user_data = nullptr;
    uint32_t priority = 0;
    std::string name;
    ZeliSemaphore* done = nullptr;
};
Seen* seen = nullptr;

void observe(void* user_data) {
    seen->user_data = user_data;
    seen->priority = kern_task_priority(kern_task_current());
    seen->name = zeli_thread_get_name(zeli_thread_get_current_id());
    zeli_semaphore_release(seen->done);
}

} // namespace

TEST(LvOs, AThreadRunsItsCallbackWithItsUserDataAtTheMappedPriority) {
    struct Case {
        lv_thread_prio_t prio;
        uint32_t priority;
    };
    for(const Case c :
        {Case{LV_THREAD_PRIO_LOWEST, 14}, Case{LV_THREAD_PRIO_LOW, 15}, Case{LV_THREAD_PRIO_MID, 16},
         Case{LV_THREAD_PRIO_HIGH, 17}, Case{LV_THREAD_PRIO_HIGHEST, 18}}) {
        SCOPED_TRACE(c.prio);
        run([c] {
            Seen s;
            seen = &s;
            s.done = zeli_semaphore_alloc(1, 0);
            static lv_thread_t thread;
            int data = 0;
            EXPECT_EQ(lv_thread_init(&thread, "LvWorker", c.prio, observe, 2048, &data), LV_RESULT_OK);
            ASSERT_EQ(zeli_semaphore_acquire(s.done, 1000), ZeliStatusOk);
            EXPECT_EQ(s.user_data, &data);
            EXPECT_EQ(s.priority, c.priority);
            EXPECT_EQ(s.name, "LvWorker");
            EXPECT_EQ(thread.user_data, &data);
            EXPECT_NE(thread.zeli_thread, nullptr);
        });
    }
}

TEST(LvOs, ASignalBeforeTheWaitLetsItThroughAtOnce) {
    run([] {
        lv_thread_sync_t sync;
        lv_thread_sync_init(&sync);
        EXPECT_EQ(lv_thread_sync_signal(&sync), LV_RESULT_OK);
        EXPECT_TRUE(sync.sync_pending);
        const uint32_t before = zeli_get_tick();
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        EXPECT_EQ(zeli_get_tick(), before);
        EXPECT_FALSE(sync.sync_pending);
        EXPECT_EQ(sync.sync_thread, nullptr);
        EXPECT_EQ(lv_thread_sync_delete(&sync), LV_RESULT_OK);
    });
}

namespace {

struct Signaller {
    lv_thread_sync_t* sync;
    uint32_t signalled_at = 0;
};

// Signals twice 50 ms apart, the first time while nobody waits.
void signal_later(void* context) {
    auto* s = static_cast<Signaller*>(context);
    zeli_delay_ms(50);
    s->signalled_at = zeli_get_tick();
    lv_thread_sync_signal(s->sync);
}

} // namespace

// The pending signal is remembered once: after it is used, the next wait sleeps until the next signal.
TEST(LvOs, ASecondWaitBlocksUntilTheNextSignal) {
    run([] {
        lv_thread_sync_t sync;
        lv_thread_sync_init(&sync);
        lv_thread_sync_signal(&sync);
        lv_thread_sync_signal(&sync); // two signals with nobody waiting count once
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        static Signaller signaller{&sync};
        static lv_thread_t thread;
        const uint32_t start = zeli_get_tick();
        lv_thread_init(&thread, "Signaller", LV_THREAD_PRIO_MID, signal_later, 2048, &signaller);
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        EXPECT_NE(signaller.signalled_at, 0u);
        EXPECT_GE(zeli_get_tick() - start, 50u);
        EXPECT_EQ(sync.sync_thread, nullptr);
        EXPECT_FALSE(sync.sync_pending);
    });
}

namespace {

struct LockProbe {
    bool ran = false;
    bool handler_returned = false;
};
LockProbe* probe = nullptr;

void timer_ran(lv_timer_t*) {
    probe->ran = true;
}

void run_handler(void*) {
    lv_timer_handler();
    probe->handler_returned = true;
}

} // namespace

// While another thread holds the global lock, a more urgent thread's timer handler waits for it.
TEST(LvOs, TheTimerHandlerTakesTheGlobalLock) {
    run([] {
        LockProbe p;
        probe = &p;
        lv_init();
        lv_timer_t* timer = lv_timer_create(timer_ran, 0, nullptr);
        lv_timer_ready(timer);
        lv_lock();
        static lv_thread_t thread;
        lv_thread_init(&thread, "Handler", LV_THREAD_PRIO_HIGHEST, run_handler, 2048, nullptr);
        // The handler thread is more urgent: it ran up to the lock and waits.
        EXPECT_FALSE(p.ran);
        EXPECT_FALSE(p.handler_returned);
        lv_unlock();
        EXPECT_TRUE(p.ran);
        EXPECT_TRUE(p.handler_returned);
        // Released by the handler: taken again at once.
        lv_lock();
        lv_unlock();
    });
}

TEST(LvOs, TheMutexLocksAndUnlocks) {
    run([] {
        lv_mutex_t mutex;
        EXPECT_EQ(lv_mutex_init(&mutex), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_lock(&mutex), LV_RESULT_OK);
        EXPECT_EQ(zeli_mutex_get_owner(mutex.zeli_mutex), zeli_thread_get_current_id());
        EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_OK);
        EXPECT_EQ(zeli_mutex_get_owner(mutex.zeli_mutex), nullptr);
    });
}

namespace {

void nothing(void*) {}

class LvOsMisuse : public MisuseTest {};

TEST_P(LvOsMisuse, StopsTheSystem) {
    expect_stops_the_system();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LvOsMisuse,
    testing::Values(
        MisuseCase{"thread_delete",
                   [] {
                       static lv_thread_t thread;
                       lv_thread_init(&thread, "Worker", LV_THREAD_PRIO_LOW, nothing, 1024, nullptr);
                       lv_thread_delete(&thread);
                   },
                   "ZeliOsal: Cannot delete threads"},
        MisuseCase{"thread_without_callback",
                   [] {
                       static lv_thread_t thread;
                       lv_thread_init(&thread, "Worker", LV_THREAD_PRIO_LOW, nullptr, 1024, nullptr);
                   }},
        MisuseCase{"thread_without_record",
                   [] { lv_thread_init(nullptr, "Worker", LV_THREAD_PRIO_LOW, nothing, 1024, nullptr); }},
        MisuseCase{"priority_out_of_range",
                   [] {
                       static lv_thread_t thread;
                       lv_thread_init(&thread, "Worker", (lv_thread_prio_t)5, nothing, 1024, nullptr);
                   }}),
    misuse_case_name);

} // namespace
