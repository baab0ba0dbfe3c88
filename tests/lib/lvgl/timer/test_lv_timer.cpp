// Timers over a test clock: when a periodic timer runs (its phase, late handlers, ready, pause, a new period,
// repeat counts, a wrap of the clock), what lv_timer_handler returns, timers created or deleted by
// callbacks, and the library's end that frees them.

#include "core/memmgr.h"
#include "lv_test_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kNone = LV_NO_TIMER_READY;

enum class Do { Handle, Ready, Pause, Resume, SetPeriod };

struct Step {
    uint32_t at; // the test clock
    Do what;
    bool runs = false;    // Handle: whether the timer runs in this pass
    uint32_t returns = 0; // Handle: what the handler returns
    uint32_t period = 0;  // SetPeriod
};

struct PhaseCase {
    const char* name;
    uint32_t created_at;
    uint32_t period;
    int32_t repeat_count;
    std::vector<Step> steps;
};

void PrintTo(const PhaseCase& c, std::ostream* out) {
    *out << c.name;
}

int runs = 0;
void count_run(lv_timer_t*) {
    runs++;
}

class TimerPhase : public testing::TestWithParam<PhaseCase> {};

TEST_P(TimerPhase, RunsWhenDueAndReturnsTheTimeToTheNextRun) {
    const PhaseCase c = GetParam();
    run_with_clock(c.created_at, [c] {
        lv_timer_t* timer = lv_timer_create(count_run, c.period, nullptr);
        lv_timer_set_repeat_count(timer, c.repeat_count);
        for(const Step& step : c.steps) {
            test_clock_ms = step.at;
            switch(step.what) {
                case Do::Handle: {
                    runs = 0;
                    const uint32_t next = lv_timer_handler();
                    EXPECT_EQ(runs, step.runs ? 1 : 0) << "pass at " << step.at;
                    EXPECT_EQ(next, step.returns) << "pass at " << step.at;
                    break;
                }
                case Do::Ready:
                    lv_timer_ready(timer);
                    break;
                case Do::Pause:
                    lv_timer_pause(timer);
                    break;
                case Do::Resume:
                    lv_timer_resume(timer);
                    break;
                case Do::SetPeriod:
                    lv_timer_set_period(timer, step.period);
                    break;
            }
        }
    });
}

Step handle(uint32_t at, bool runs, uint32_t returns) {
    return Step{at, Do::Handle, runs, returns};
}
Step act(uint32_t at, Do what, uint32_t period = 0) {
    return Step{at, what, false, 0, period};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerPhase,
    testing::Values(
        // Due at 10, 20, 30 whatever the passes' times: the pass at 21 does not move the run due at 30.
        PhaseCase{"late_passes_keep_the_phase",
                  0,
                  10,
                  -1,
                  {handle(3, false, 7), handle(10, true, 10), handle(14, false, 6), handle(21, true, 9),
                   handle(29, false, 1), handle(30, true, 10)}},
        // Runs due at 10, 20 and 30 are missed: one run at 35, the next on the grid at 40.
        PhaseCase{"a_pass_late_by_periods_runs_once_and_keeps_the_grid",
                  0,
                  10,
                  -1,
                  {handle(35, true, 5), handle(36, false, 4), handle(40, true, 10)}},
        // Ready at 30: runs at the next pass (31) although due only at 100; the grid restarts there.
        PhaseCase{
            "ready_runs_at_the_next_pass_and_restarts_the_grid",
            0,
            100,
            -1,
            {act(30, Do::Ready), handle(31, true, 100), handle(100, false, 31), handle(131, true, 100)}},
        // Ready counts once: the pass after the ready run waits for the period again.
        PhaseCase{"ready_is_used_up_by_its_run",
                  0,
                  50,
                  -1,
                  {act(5, Do::Ready), handle(5, true, 50), handle(6, false, 49)}},
        // Paused over its run due at 10: no run; resumed at 27 it runs at once and keeps the grid (30).
        PhaseCase{"pause_holds_the_run_and_resume_keeps_the_grid",
                  0,
                  10,
                  -1,
                  {act(5, Do::Pause), handle(15, false, kNone), act(27, Do::Resume), handle(27, true, 3),
                   handle(30, true, 10)}},
        // Ready while paused: held until resumed, then run at the next pass.
        PhaseCase{"ready_while_paused_runs_after_the_resume",
                  0,
                  100,
                  -1,
                  {act(5, Do::Pause), act(6, Do::Ready), handle(10, false, kNone), act(20, Do::Resume),
                   handle(20, true, 100)}},
        // The new period counts from when the last run was due (10): next due at 35.
        PhaseCase{
            "a_new_period_counts_from_the_last_due_run",
            0,
            10,
            -1,
            {handle(10, true, 10), act(12, Do::SetPeriod, 25), handle(34, false, 1), handle(35, true, 25)}},
        // Two runs, then the timer is gone.
        PhaseCase{"a_repeat_count_deletes_the_timer_after_its_runs",
                  0,
                  10,
                  2,
                  {handle(10, true, 10), handle(20, true, kNone), handle(30, false, kNone)}},
        PhaseCase{"a_repeat_count_of_zero_deletes_it_without_a_run", 0, 10, 0, {handle(10, false, kNone)}},
        // Created 8 ms before the clock wraps: due at 2 after the wrap.
        PhaseCase{"the_phase_survives_a_wrap_of_the_clock",
                  0xFFFFFFF8u,
                  10,
                  -1,
                  {handle(0xFFFFFFFFu, false, 3), handle(2, true, 10), handle(12, true, 10)}},
        // A period of 0 runs at every pass.
        PhaseCase{"a_period_of_zero_runs_at_every_pass",
                  0,
                  0,
                  -1,
                  {handle(0, true, 0), handle(0, true, 0), handle(1, true, 0)}}),
    [](const testing::TestParamInfo<PhaseCase>& info) { return std::string(info.param.name); });

// Callbacks that change the list of timers.

struct Log {
    std::vector<std::string> runs;
    lv_timer_t* victim = nullptr;
};
Log* logbook = nullptr;

void note(lv_timer_t* timer) {
    logbook->runs.push_back(static_cast<const char*>(lv_timer_get_user_data(timer)));
}

void delete_self(lv_timer_t* timer) {
    note(timer);
    lv_timer_delete(timer);
}

void delete_victim(lv_timer_t* timer) {
    note(timer);
    lv_timer_delete(logbook->victim);
    logbook->victim = nullptr;
}

void create_child(lv_timer_t* timer) {
    note(timer);
    if(logbook->runs.size() == 1) {
        lv_timer_create(note, 0, (void*)"child");
    }
}

void create_and_ready(lv_timer_t* timer) {
    note(timer);
    if(logbook->runs.size() == 1) {
        lv_timer_ready(lv_timer_create(note, 1000, (void*)"child"));
    }
}

} // namespace

TEST(TimerCallbacks, ATimerDeletedByItsOwnCallbackDoesNotRunAgain) {
    run_with_clock(0, [] {
        Log log;
        logbook = &log;
        lv_timer_create(delete_self, 10, (void*)"self");
        lv_timer_create(note, 10, (void*)"other");
        test_clock_ms = 10;
        lv_timer_handler();
        test_clock_ms = 20;
        lv_timer_handler();
        // Created last, "other" is first in the list; "self" runs once, the other keeps running.
        EXPECT_EQ(log.runs, (std::vector<std::string>{"other", "self", "other"}));
    });
}

TEST(TimerCallbacks, ATimerDeletedByAnotherCallbackBeforeItsTurnDoesNotRun) {
    run_with_clock(0, [] {
        Log log;
        logbook = &log;
        // Both due at 10; the deleter is the newer, so its turn comes first.
        log.victim = lv_timer_create(note, 10, (void*)"victim");
        lv_timer_create(delete_victim, 10, (void*)"deleter");
        test_clock_ms = 10;
        lv_timer_handler();
        log.victim = nullptr;
        test_clock_ms = 20;
        lv_timer_handler();
        EXPECT_EQ(log.runs, (std::vector<std::string>{"deleter", "deleter"}));
    });
}

TEST(TimerCallbacks, ATimerDeletedByAnotherCallbackAfterItsTurnRanOnce) {
    run_with_clock(0, [] {
        Log log;
        logbook = &log;
        // The deleter is older, so the victim runs first in the pass, then is deleted.
        lv_timer_create(delete_victim, 10, (void*)"deleter");
        log.victim = lv_timer_create(note, 10, (void*)"victim");
        test_clock_ms = 10;
        lv_timer_handler();
        test_clock_ms = 20;
        lv_timer_handler();
        EXPECT_EQ(log.runs, (std::vector<std::string>{"victim", "deleter", "deleter"}));
    });
}

TEST(TimerCallbacks, ATimerCreatedByACallbackFirstRunsAtTheNextPass) {
    struct Case {
        const char* name;
        lv_timer_cb_t parent;
    };
    // A period of 0, or made ready at once: due at once, still not run in the pass that created it.
    for(const Case& c : {Case{"period_0", create_child}, Case{"ready", create_and_ready}}) {
        SCOPED_TRACE(c.name);
        run_with_clock(0, [c] {
            Log log;
            logbook = &log;
            lv_timer_create(c.parent, 10, (void*)"parent");
            test_clock_ms = 10;
            EXPECT_EQ(lv_timer_handler(), 0u); // the child is due
            EXPECT_EQ(log.runs, (std::vector<std::string>{"parent"}));
            lv_timer_handler();
            EXPECT_EQ(log.runs, (std::vector<std::string>{"parent", "child"}));
        });
    }
}

TEST(TimerCallbacks, TheCallbackGetsItsTimerWithItsUserData) {
    run_with_clock(0, [] {
        Log log;
        logbook = &log;
        lv_timer_t* timer = lv_timer_create(note, 5, (void*)"data");
        EXPECT_EQ(lv_timer_get_user_data(timer), (void*)"data");
        test_clock_ms = 5;
        lv_timer_handler();
        EXPECT_EQ(log.runs, (std::vector<std::string>{"data"}));
    });
}

namespace {

int anim_values = 0;
void count_value(void*, int32_t) {
    anim_values++;
}

} // namespace

// Everything the library made is given back, and it starts again as new.
TEST(LvInit, DeinitFreesTimersAnimationsAndTheLock) {
    run_with_clock(0, [] {
        lv_deinit();
        const size_t free_before = xPortGetFreeHeapSize();
        lv_init();
        lv_timer_create(count_run, 10, nullptr);
        lv_timer_create(count_run, 20, nullptr);
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, &a);
        lv_anim_set_exec_cb(&a, count_value);
        lv_anim_set_values(&a, 0, 100);
        lv_anim_start(&a);
        EXPECT_LT(xPortGetFreeHeapSize(), free_before);
        lv_deinit();
        EXPECT_FALSE(lv_is_initialized());
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before);

        lv_init();
        EXPECT_TRUE(lv_is_initialized());
        EXPECT_EQ(lv_anim_count_running(), 0);
        EXPECT_EQ(lv_timer_handler(), LV_NO_TIMER_READY);
        runs = 0;
        lv_timer_create(count_run, 10, nullptr);
        test_clock_ms = 10;
        lv_timer_handler();
        EXPECT_EQ(runs, 1);
    });
}
