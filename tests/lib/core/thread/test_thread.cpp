// ZeliThread on the simulated device: application ids, stack sizes, the state machine with the reaper,
// delays and thread flags. Every body runs on the "Test" service (application id "test") of a fresh boot.

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "test_run.h"
#include "host_kernel.h"
#include "misuse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// Interrupt number used by schedule_isr. The delay_in_interrupt case at the end names it in its
// text "ISR 40", so the two must change together.
constexpr int kTestIrq = 40;

// Passes the body and the boot options on and expects a run without failure, kernel exit or crash.
// The options matter to tests that need a hook before the scheduler starts; the others use the
// defaults.
void expect_clean_run(std::function<void()> body, FirmwareRunOptions options = {}) {
    FirmwareRun run = firmware_run_service(std::move(body), std::move(options));
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console << run.report;
    EXPECT_FALSE(run.crashed) << run.console;
}

// Runs `handler(context)` in interrupt context in the middle of the tick `ticks` from now.
void schedule_isr(uint32_t ticks, KernEventHandler handler, void* context) {
    // Aims at the middle of a tick, away from its edges: a handler scheduled 4 ticks ahead runs at
    // 4.5 and still reads start + 4. The product is formed in 64 bits, since nanoseconds soon
    // outgrow 32.
    const uint64_t at = (uint64_t)(zeli_get_tick() + ticks) * KERN_TICK_NS + KERN_TICK_NS / 2;
    kern_event_schedule(at, kTestIrq, handler, context);
}

// Name of the calling thread for the event lists. A null name becomes "?", because building a
// std::string from a null pointer is undefined.
const char* current_name() {
    const char* name = zeli_thread_get_name(zeli_thread_get_current_id());
    return name ? name : "?";
}

// Application ids.

struct AppidProbe {
    // A copy of the text and not a pointer to it, so it outlives the thread it was read from.
    std::string seen;
};

// Runs in the thread under test and asks for that thread's own id, so the answer is what the
// thread itself would see.
int32_t record_appid(void* context) {
    static_cast<AppidProbe*>(context)->seen = zeli_thread_get_appid(zeli_thread_get_current_id());
    return 0;
}

// Starts a child that records its application id, and waits for it.
std::string appid_of_child() {
    AppidProbe probe;
    ZeliThread* child = zeli_thread_alloc_ex("Child", 1024, record_appid, &probe);
    zeli_thread_start(child);
    // The child writes into `probe` on this stack, so it must have ended before the function
    // returns.
    zeli_thread_join(child);
    zeli_thread_free(child);
    return probe.seen;
}

// Makes the child from within another thread, so that the child's creator is that thread and not
// the test service.
int32_t gui_parent(void* context) {
    static_cast<AppidProbe*>(context)->seen = appid_of_child();
    return 0;
}

// Global because two separate lambdas share it: the hook before the scheduler creates the thread,
// and the test body starts it, checks it and frees it.
ZeliThread* early_thread;
AppidProbe early_probe;

// A kernel task that is not a ZeliThread.
struct RawTask {
    // The kernel works directly in this record and in the stack below, so both must exist as long
    // as the task does. That is why the only instance is a global.
    KernTaskRecord record;
    // 256 words of 4 bytes, 1024 bytes in all. The same 256 is passed to kern_task_create.
    uint32_t stack[256];
    ZeliSemaphore* done;
    std::string child_appid;
    KernTask task;
};
RawTask raw;

// Creates a ZeliThread from a task that is not one itself, and signals `done` only after the
// answer is stored.
void raw_entry(void* arg) {
    auto* r = static_cast<RawTask*>(arg);
    r->child_appid = appid_of_child();
    zeli_semaphore_release(r->done);
    // Null stands for the calling task. A task function must not return, and the test still asks
    // for the application id of this task afterwards, so it stays suspended.
    kern_task_suspend(nullptr);
}

TEST(ThreadAppid, ComesFromTheCreator) {
    FirmwareRunOptions options;
    // At this point no thread is running that could act as the creator, so the new thread gets
    // "driver". It is started only later, from the test body.
    options.before_scheduler = [] {
        early_thread = zeli_thread_alloc_ex("Early", 1024, record_appid, &early_probe);
    };
    expect_clean_run(
        [] {
            zeli_thread_start(early_thread);
            zeli_thread_join(early_thread);
            EXPECT_EQ(early_probe.seen, "driver") << "created before the scheduler";
            zeli_thread_free(early_thread);

            EXPECT_EQ(appid_of_child(), "test") << "inherited from the test service";

            AppidProbe grandchild;
            ZeliThread* gui = zeli_thread_alloc_ex("Gui", 2048, gui_parent, &grandchild);
            // Set before the start, so the child created by gui_parent finds "gui" on its creator
            // instead of the "test" that the parent had inherited.
            zeli_thread_set_appid(gui, "gui");
            zeli_thread_start(gui);
            zeli_thread_join(gui);
            zeli_thread_free(gui);
            EXPECT_EQ(grandchild.seen, "gui");

            raw.done = zeli_semaphore_alloc(1, 0);
            raw.task = kern_task_create(&raw.record, "Raw", 256, ZeliThreadPriorityNormal, raw_entry, &raw,
                                        raw.stack);
            // An ASSERT, because without the signal the stored id may not have been written yet.
            ASSERT_EQ(zeli_semaphore_acquire(raw.done, 1000), ZeliStatusOk);
            EXPECT_EQ(raw.child_appid, "unknown") << "created by a plain kernel task";

            EXPECT_STREQ(zeli_thread_get_appid(zeli_thread_get_current_id()), "test");
            // The plain task itself answers "system", while the ZeliThread it created answers
            // "unknown".
            EXPECT_STREQ(zeli_thread_get_appid(raw.task), "system") << "not a ZeliThread";
            EXPECT_STREQ(zeli_thread_get_appid(nullptr), "system");

            static std::string from_isr;
            static ZeliThreadId self;
            // Stored beforehand, so the handler asks about the test's own thread. The same id that
            // gives "test" in a thread gives "system" in an interrupt.
            self = zeli_thread_get_current_id();
            schedule_isr(
                1, [](void*) { from_isr = zeli_thread_get_appid(self); }, nullptr);
            zeli_delay_tick(3);
            EXPECT_EQ(from_isr, "system");
        },
        options);
}

// Stack sizes.

int32_t return_zero(void*) {
    return 0;
}

// 262140 bytes are 65535 words of 4 bytes. One word more, 262144, is refused in the misuse cases
// below.
TEST(ThreadStack, LargestAcceptedSizeRuns) {
    expect_clean_run([] {
        ZeliThread* thread = zeli_thread_alloc_ex("Big", 262140, return_zero, nullptr);
        zeli_thread_start(thread);
        EXPECT_TRUE(zeli_thread_join(thread));
        // The thread has ended, so its stack size may be changed. Four bytes is one word, the
        // least that is both above zero and a multiple of 4; the thread is not started with it.
        zeli_thread_set_stack_size(thread, 4);
        zeli_thread_free(thread);
    });
}

// Lifecycle.

struct Lifecycle {
    std::vector<std::string> events; // "<state>@<thread>"
    // Value the body returns. The test changes it between two runs to tell the return codes apart.
    int32_t result;
};

// Records that the body ran and on which thread, then returns the result set by the test.
int32_t return_result(void* context) {
    auto* life = static_cast<Lifecycle*>(context);
    life->events.push_back(std::string("body@") + current_name());
    return life->result;
}

// Notes each state change together with the thread on which the callback runs, which shows who
// carries out the change. The state read back must already equal the one reported.
void record_state(ZeliThread* thread, ZeliThreadState state, void* context) {
    auto* life = static_cast<Lifecycle*>(context);
    EXPECT_EQ(zeli_thread_get_state(thread), state);
    // Indexed by the state value, so the order must follow the enumeration.
    static const char* const names[] = {"Stopped", "Stopping", "Starting", "Running"};
    life->events.push_back(std::string(names[state]) + "@" + current_name());
}

TEST(ThreadLifecycle, ReturnCodeAndJoinAfterTheReaper) {
    expect_clean_run([] {
        Lifecycle life{{}, 7};
        ZeliThread* thread = zeli_thread_alloc_ex("Worker", 2048, return_result, &life);
        zeli_thread_set_state_callback(thread, record_state);
        zeli_thread_set_state_context(thread, &life);
        EXPECT_EQ(zeli_thread_get_state(thread), ZeliThreadStateStopped);
        zeli_thread_start(thread);
        EXPECT_TRUE(zeli_thread_join(thread));
        life.events.push_back("joined@Test");
        EXPECT_EQ(zeli_thread_get_return_code(thread), 7);
        // The creator reports Starting, the thread itself Running and Stopping, and the Init
        // thread Stopped. The join returns only after that last callback.
        const std::vector<std::string> expected = {"Starting@Test",   "Running@Worker", "body@Worker",
                                                   "Stopping@Worker", "Stopped@Init",   "joined@Test"};
        EXPECT_EQ(life.events, expected);

        // A stopped thread starts again with its stack and reports the new result.
        life.events.clear();
        // A negative value shows that the sign survives and that the 7 of the first run is not
        // returned again.
        life.result = -3;
        zeli_thread_start(thread);
        zeli_thread_join(thread);
        life.events.push_back("joined@Test");
        EXPECT_EQ(zeli_thread_get_return_code(thread), -3);
        EXPECT_EQ(life.events, expected);
        zeli_thread_free(thread);
    });
}

// No state callback is set, so the list gets two entries: one from the body and one from the line
// after the start. The body comes first only if the start gives way to the more urgent thread.
TEST(ThreadLifecycle, HigherPriorityThreadRunsBeforeStartReturns) {
    expect_clean_run([] {
        Lifecycle life{{}, 0};
        ZeliThread* thread = zeli_thread_alloc_ex("Urgent", 1024, return_result, &life);
        zeli_thread_set_priority(thread, ZeliThreadPriorityHigh);
        zeli_thread_start(thread);
        life.events.push_back("started@Test");
        zeli_thread_join(thread);
        zeli_thread_free(thread);
        ASSERT_EQ(life.events.size(), 2u);
        EXPECT_EQ(life.events[0], "body@Urgent");
    });
}

// Shared by the test, the thread body and the state callback. It lives on the test's stack, which
// is fine because the test waits for `freed`.
struct SelfFree {
    ZeliSemaphore* freed;
    bool ran;
};

int32_t mark_ran(void* context) {
    static_cast<SelfFree*>(context)->ran = true;
    return 0;
}

// Called for every state change, but the thread may be freed only once it is stopped. The
// semaphore is given after the free, so the test measures the heap when the memory is back.
void free_when_stopped(ZeliThread* thread, ZeliThreadState state, void* context) {
    if(state == ZeliThreadStateStopped) {
        zeli_thread_free(thread);
        zeli_semaphore_release(static_cast<SelfFree*>(context)->freed);
    }
}

TEST(ThreadLifecycle, ThreadFreedFromItsStoppedCallbackGivesItsMemoryBack) {
    expect_clean_run([] {
        SelfFree state{zeli_semaphore_alloc(1, 0), false};
        // Measured after the semaphore is allocated, so that one does not count in the comparison
        // at the end.
        const size_t before = xPortGetFreeHeapSize();
        ZeliThread* thread = zeli_thread_alloc_ex("Hook thread", 1024, mark_ran, &state);
        zeli_thread_set_state_callback(thread, free_when_stopped);
        zeli_thread_set_state_context(thread, &state);
        // More than the 1024 bytes of stack must be gone, since the thread object takes memory as
        // well.
        EXPECT_LT(xPortGetFreeHeapSize(), before - 1024);
        zeli_thread_start(thread);
        // Used in place of a join: the thread frees itself, so the test must not touch its pointer
        // after the start.
        ASSERT_EQ(zeli_semaphore_acquire(state.freed, 100), ZeliStatusOk);
        EXPECT_TRUE(state.ran);
        EXPECT_EQ(xPortGetFreeHeapSize(), before);
    });
}

int32_t returning_service(void*) {
    return 0;
}

TEST(ThreadLifecycle, ServiceThatReturnsStopsTheSystem) {
    // Calls the runner directly, because expect_clean_run would reject the crash that is wanted
    // here.
    FirmwareRun run = firmware_run_service([] {
        // Allocated and started as the start-up does with each entry of the service table.
        ZeliThread* service = zeli_thread_alloc_service("Returner", 2048, returning_service, nullptr);
        zeli_thread_set_appid(service, "returner");
        zeli_thread_start(service);
        // Lets the service run and return. The system should stop during this sleep, so the next
        // line is reached only if it did not.
        zeli_delay_tick(10);
        ADD_FAILURE() << "the service returned and the system went on";
    });
    EXPECT_TRUE(run.child_ok) << run.failure;
    EXPECT_TRUE(run.crashed);
    EXPECT_EQ(run.exit, KernExitReset) << kern_exit_name(run.exit);
    // The whole line is compared, with its colour code, the name of the service and the line
    // ending.
    EXPECT_TRUE(run.console_has("\e[0;31m[CRASH][Returner] Service threads MUST NOT return\r\n"))
        << run.console;
}

// Delays.

TEST(ThreadDelay, MillisecondsSleepOneTickMoreAndZeroOnlyYields) {
    expect_clean_run([] {
        struct Case {
            const char* what;
            void (*delay)(uint32_t);
            uint32_t amount;
            uint32_t ticks;
        };
        // Amount and expected ticks per row: 1 ms takes 2 ticks and 5 ms take 6, while 3 ticks
        // take exactly 3. Zero takes none in either unit.
        const Case cases[] = {
            {"delay_ms", zeli_delay_ms, 0, 0},     {"delay_ms", zeli_delay_ms, 1, 2},
            {"delay_ms", zeli_delay_ms, 5, 6},     {"delay_tick", zeli_delay_tick, 0, 0},
            {"delay_tick", zeli_delay_tick, 3, 3},
        };
        for(const Case& c : cases) {
            // A thread of the same priority, ready to run: even a zero delay lets it in.
            Lifecycle life{{}, 0};
            ZeliThread* peer = zeli_thread_alloc_ex("Peer", 1024, return_result, &life);
            // The peer does not run yet, because it is no more urgent than the test. Its one event
            // must therefore come from the time given up by the delay below.
            zeli_thread_start(peer);
            const uint32_t start = zeli_get_tick();
            c.delay(c.amount);
            EXPECT_EQ(zeli_get_tick() - start, c.ticks) << c.what << "(" << c.amount << ")";
            EXPECT_EQ(life.events.size(), 1u) << c.what << "(" << c.amount << ") did not yield";
            // The peer writes into `life`, which ends with this turn of the loop.
            zeli_thread_join(peer);
            zeli_thread_free(peer);
        }
    });
}

// Thread flags.

TEST(ThreadFlags, WaitCollectsClearsAndKeepsWhatItDidNotTake) {
    expect_clean_run([] {
        const ZeliThreadId self = zeli_thread_get_current_id();
        EXPECT_EQ(zeli_thread_flags_set(self, 0x5), 0x5u);
        // Waiting for bit 0 returns 0x5, all bits that were set, but takes only bit 0 and leaves
        // 0x4 for the waits below.
        EXPECT_EQ(zeli_thread_flags_wait(0x1, ZeliFlagWaitAny, 0), 0x5u) << "the whole word comes back";
        EXPECT_EQ(zeli_thread_flags_wait(0x1, ZeliFlagWaitAny, 0), (uint32_t)ZeliFlagErrorResource)
            << "bit 0 was taken";
        EXPECT_EQ(zeli_thread_flags_wait(0x4, ZeliFlagWaitAny | ZeliFlagNoClear, 0), 0x4u);
        EXPECT_EQ(zeli_thread_flags_wait(0x4, ZeliFlagWaitAny, 0), 0x4u) << "NoClear left bit 2";
        EXPECT_EQ(zeli_thread_flags_wait(0x4, ZeliFlagWaitAny, 0), (uint32_t)ZeliFlagErrorResource);

        // A wait for all of bits 0 and 1 with only bit 0 there fails and leaves bit 0 for the next wait.
        struct Case {
            uint32_t timeout;
            uint32_t error;
        };
        for(Case c : {Case{0, ZeliFlagErrorResource}, Case{10, ZeliFlagErrorTimeout}}) {
            // Getting exactly 0x1 back also shows that the round before left nothing behind.
            EXPECT_EQ(zeli_thread_flags_set(self, 0x1), 0x1u);
            const uint32_t start = zeli_get_tick();
            EXPECT_EQ(zeli_thread_flags_wait(0x3, ZeliFlagWaitAll, c.timeout), c.error) << c.timeout;
            EXPECT_EQ(zeli_get_tick() - start, c.timeout);
            // Succeeds only if the failed wait did not take bit 0, and clears it for the next
            // round.
            EXPECT_EQ(zeli_thread_flags_wait(0x1, ZeliFlagWaitAny, 0), 0x1u) << c.timeout;
        }
    });
}

TEST(ThreadFlags, WaitAllCompletesWhenTheLastBitArrivesFromAnInterrupt) {
    expect_clean_run([] {
        static ZeliThreadId self;
        static uint32_t set_result;
        self = zeli_thread_get_current_id();
        zeli_thread_flags_set(self, 0x1);
        // Bit 4 makes the word 0x11 at tick 2, which still lacks bit 1. At tick 4 the word becomes
        // 0x13 and the wait for 0x3 is complete.
        schedule_isr(
            2, [](void*) { zeli_thread_flags_set(self, 0x10); }, nullptr);
        schedule_isr(
            4, [](void*) { set_result = zeli_thread_flags_set(self, 0x2); }, nullptr);
        const uint32_t start = zeli_get_tick();
        EXPECT_EQ(zeli_thread_flags_wait(0x3, ZeliFlagWaitAll, 100), 0x13u);
        EXPECT_EQ(zeli_get_tick() - start, 4u) << "the unrelated bit did not end the wait";
        // The interrupt gets the word as it was right after its set, before the woken thread took
        // its two bits.
        EXPECT_EQ(set_result, 0x13u);
        EXPECT_EQ(zeli_thread_flags_wait(0x3, ZeliFlagWaitAny, 0), (uint32_t)ZeliFlagErrorResource)
            << "both awaited bits were taken";
        // What remains after the wait: 0x13 & ~0x3 = 0x10.
        EXPECT_EQ(zeli_thread_flags_wait(0x10, ZeliFlagWaitAny, 0), 0x10u) << "the other bit stays";
    });
}

TEST(ThreadFlags, BadArgumentsAndInterruptContext) {
    expect_clean_run([] {
        const ZeliThreadId self = zeli_thread_get_current_id();
        EXPECT_EQ(zeli_thread_flags_set(nullptr, 1), (uint32_t)ZeliFlagErrorParameter);
        // Bit 31 cannot be used as a flag. The wait below refuses it too, even when it is combined
        // with the valid bit 0.
        EXPECT_EQ(zeli_thread_flags_set(self, 0x80000000u), (uint32_t)ZeliFlagErrorParameter);
        EXPECT_EQ(zeli_thread_flags_wait(0x80000001u, ZeliFlagWaitAny, 0), (uint32_t)ZeliFlagErrorParameter);
        static uint32_t from_isr;
        // Waiting is refused in an interrupt even with timeout 0, which would not block.
        schedule_isr(
            1, [](void*) { from_isr = zeli_thread_flags_wait(1, ZeliFlagWaitAny, 0); }, nullptr);
        zeli_delay_tick(3);
        EXPECT_EQ(from_isr, (uint32_t)ZeliFlagErrorISR);
    });
}

// Misuse.

class ThreadMisuse : public MisuseTest {};

TEST_P(ThreadMisuse, IsACheckFailure) {
    expect_stops_the_system();
}

// A thread that is valid in every respect and not yet started, so each case below breaks just the
// rule it names.
ZeliThread* plain_thread() {
    return zeli_thread_alloc_ex("Plain", 1024, return_zero, nullptr);
}

// The sizes sit at the limits: 0 is no stack at all, 262144 is 4 bytes above the largest accepted,
// and 1026 is not a multiple of 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadMisuse,
    testing::Values(
        MisuseCase{"stack_size_0", [] { zeli_thread_set_stack_size(plain_thread(), 0); }},
        MisuseCase{"stack_size_262144", [] { zeli_thread_set_stack_size(plain_thread(), 262144); }},
        MisuseCase{"stack_size_1026", [] { zeli_thread_set_stack_size(plain_thread(), 1026); }},
        MisuseCase{"priority_32", [] { zeli_thread_set_priority(plain_thread(), (ZeliThreadPriority)32); }},
        MisuseCase{"start_without_callback", [] { zeli_thread_start(zeli_thread_alloc()); }},
        MisuseCase{"start_twice",
                   [] {
                       ZeliThread* t = plain_thread();
                       zeli_thread_start(t);
                       // The new thread has the same priority as the caller and has not run to its
                       // end yet, so the second start meets a thread that is not stopped.
                       zeli_thread_start(t);
                   }},
        MisuseCase{"free_while_running",
                   [] {
                       ZeliThread* t = plain_thread();
                       zeli_thread_start(t);
                       // Freeing needs a stopped thread; this one has been started and not joined.
                       zeli_thread_free(t);
                   }},
        MisuseCase{"free_a_service", [] { zeli_thread_free(zeli_thread_get_current()); }},
        MisuseCase{"join_self", [] { zeli_thread_join(zeli_thread_get_current()); }},
        MisuseCase{"return_code_while_running",
                   [] {
                       ZeliThread* t = plain_thread();
                       zeli_thread_start(t);
                       // A return code exists only once the body has returned and the thread has
                       // stopped.
                       zeli_thread_get_return_code(t);
                   }},
        MisuseCase{"delay_in_interrupt",
                   [] {
                       // Interrupt-time output is dropped while start-up still holds the log.
                       zeli_delay_tick(50);
                       // The handler tries to sleep, which only a thread can do.
                       schedule_isr(
                           1, [](void*) { zeli_delay_tick(1); }, nullptr);
                       // Keeps the test going past the tick in which the handler runs.
                       zeli_delay_tick(5);
                   },
                   "zeli_check failed", "ISR 40"}),
    misuse_case_name);

} // namespace
