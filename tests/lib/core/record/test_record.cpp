// The record registry on the simulated device: opening before the creation, timeouts, holder counts and
// misuse.

#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"
#include "misuse.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

// Runs the body on the simulated device and requires that it finishes without a failure, a kernel
// exit or a crash. The console output goes into each message because it is the trace of what
// happened inside the run.
void expect_clean_run(std::function<void()> body) {
    FirmwareRun run = firmware_run_service(std::move(body));
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console << run.report;
    EXPECT_FALSE(run.crashed) << run.console;
}

// Shared between a test body and the thread it starts. It lives on the body's stack, so the thread
// has to be joined before the body returns.
struct Opener {
    const char* name;
    void* got;
    uint32_t tick; // when the open returned
};

// Blocks in the open until the record exists. The tick is read straight afterwards, so it shows
// when the thread resumed.
int32_t open_record(void* context) {
    auto* opener = static_cast<Opener*>(context);
    opener->got = zeli_record_open(opener->name);
    opener->tick = zeli_get_tick();
    return 0;
}

// The priority is set before the start so that it already applies when the thread first runs. The
// caller has to join and free the thread.
ZeliThread* start_opener(Opener* opener, const char* thread_name, ZeliThreadPriority priority) {
    ZeliThread* thread = zeli_thread_alloc_ex(thread_name, 2048, open_record, opener);
    zeli_thread_set_priority(thread, priority);
    zeli_thread_start(thread);
    return thread;
}

TEST(Record, OpenBeforeCreateResumesRightAfterTheCreation) {
    expect_clean_run([] {
        static int gui_object;
        Opener opener{"gui", nullptr, 0};
        ZeliThread* thread = start_opener(&opener, "Opener", ZeliThreadPriorityHigh);
        // A thread waiting inside an open still reports the running state, so the null `got` after
        // the delay is what shows that it is blocked.
        EXPECT_EQ(zeli_thread_get_state(thread), ZeliThreadStateRunning) << "blocked in the open";
        zeli_delay_tick(20);
        EXPECT_EQ(opener.got, nullptr);
        const uint32_t created = zeli_get_tick();
        zeli_record_create("gui", &gui_object);
        // The opener runs at a higher priority: it has its object before the creator goes on.
        EXPECT_EQ(opener.got, &gui_object);
        EXPECT_EQ(opener.tick, created);
        EXPECT_EQ(zeli_record_get_holders_count("gui"), 1);

        // Once created, an open returns at once.
        EXPECT_EQ(zeli_record_open_ex("gui", 0), &gui_object);
        EXPECT_EQ(zeli_record_get_holders_count("gui"), 2);
        // Two closes for two opens, one of them made by the other thread: holders are only counted
        // per name, so any thread may give a hold back.
        zeli_record_close("gui");
        zeli_record_close("gui");
        EXPECT_EQ(zeli_record_get_holders_count("gui"), 0);
        zeli_thread_join(thread);
        zeli_thread_free(thread);
    });
}

TEST(Record, OpenWithATimeoutGivesUpAfterItsTicks) {
    expect_clean_run([] {
        // Timeout 0 asks without waiting and must return within the same tick; 1 and 100 must last
        // exactly that many ticks.
        for(uint32_t timeout : {100u, 0u, 1u}) {
            const uint32_t start = zeli_get_tick();
            EXPECT_EQ(zeli_record_open_ex("never", timeout), nullptr) << timeout;
            EXPECT_EQ(zeli_get_tick() - start, timeout);
            // Asking for the count of a record that was never created is allowed and gives 0.
            EXPECT_EQ(zeli_record_get_holders_count("never"), 0);
        }
        // The failed opens left no waiter behind: a later creation and open work as usual.
        static int late;
        zeli_record_create("never", &late);
        EXPECT_EQ(zeli_record_open_ex("never", 0), &late);
        zeli_record_close("never");
    });
}

TEST(Record, TwoBlockedOpenersBothGetTheObject) {
    expect_clean_run([] {
        static int storage_object;
        Opener first{"storage", nullptr, 0};
        Opener second{"storage", nullptr, 0};
        ZeliThread* a = start_opener(&first, "OpenerA", ZeliThreadPriorityNormal);
        ZeliThread* b = start_opener(&second, "OpenerB", ZeliThreadPriorityNormal);
        zeli_delay_tick(10); // both run and block
        // Waiting openers are not holders yet; they count only once they have the object.
        EXPECT_EQ(zeli_record_get_holders_count("storage"), 0);
        const uint32_t created = zeli_get_tick();
        zeli_record_create("storage", &storage_object);
        // Both openers have normal priority, so the results are read only after joining them, not
        // directly after the creation as with the high-priority opener.
        zeli_thread_join(a);
        zeli_thread_join(b);
        EXPECT_EQ(first.got, &storage_object);
        EXPECT_EQ(second.got, &storage_object);
        EXPECT_EQ(first.tick, created);
        EXPECT_EQ(second.tick, created);
        EXPECT_EQ(zeli_record_get_holders_count("storage"), 2);
        zeli_thread_free(a);
        zeli_thread_free(b);
    });
}

TEST(Record, OpenerWithATimeoutGetsARecordCreatedInTime) {
    expect_clean_run([] {
        static int power_object;
        // Static because a lambda passed as a plain function pointer cannot capture local
        // variables.
        static void* got;
        static uint32_t returned;
        ZeliThread* thread = zeli_thread_alloc_ex(
            "Opener", 2048,
            [](void*) -> int32_t {
                // The record appears after 30 ticks, well inside the 50 allowed, so a return at
                // tick 50 would show up as a wrong tick below.
                got = zeli_record_open_ex("power", 50);
                returned = zeli_get_tick();
                return 0;
            },
            nullptr);
        zeli_thread_set_priority(thread, ZeliThreadPriorityHigh);
        zeli_thread_start(thread);
        zeli_delay_tick(30);
        zeli_record_create("power", &power_object);
        // Read after the creation, and still equal to the opener's tick, as the high-priority
        // thread resumes without a tick passing.
        const uint32_t created = zeli_get_tick();
        zeli_thread_join(thread);
        zeli_thread_free(thread);
        EXPECT_EQ(got, &power_object);
        EXPECT_EQ(returned, created);
    });
}

// Misuse.

class RecordMisuse : public MisuseTest {};

// Runs once for each case in the list below; the base class executes the body and checks how the
// system stopped.
TEST_P(RecordMisuse, StopsTheSystem) {
    expect_stops_the_system();
}

// Only its address is used. It sits outside the tests because the case lambdas capture nothing.
int object;

// Each case gives a name, the misuse and the message expected when the system stops. A failed open
// makes the name known, so closing it afterwards trips the holder count, while closing a name that
// was never used fails the earlier plain check.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordMisuse,
    testing::Values(
        MisuseCase{"create_twice",
                   [] {
                       zeli_record_create("twice", &object);
                       zeli_record_create("twice", &object);
                   },
                   "zeli_check failed"},
        MisuseCase{"open_twice_close_three_times",
                   [] {
                       zeli_record_create("counted", &object);
                       zeli_record_open("counted");
                       zeli_record_open("counted");
                       zeli_record_close("counted");
                       zeli_record_close("counted");
                       zeli_record_close("counted");
                   },
                   "Closed more times than opened"},
        // An open that timed out holds nothing to close.
        MisuseCase{"close_after_a_failed_open",
                   [] {
                       zeli_record_open_ex("absent", 0);
                       zeli_record_close("absent");
                   },
                   "Closed more times than opened"},
        MisuseCase{"close_never_mentioned", [] { zeli_record_close("unheard"); }, "zeli_check failed"},
        MisuseCase{"create_without_data", [] { zeli_record_create("empty", nullptr); }, "zeli_check failed"},
        MisuseCase{"create_without_name", [] { zeli_record_create(nullptr, &object); }, "zeli_check failed"}),
    misuse_case_name);

} // namespace
