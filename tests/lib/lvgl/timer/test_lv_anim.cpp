// Animations over a test clock: the values the exec callback gets pass by pass (delay, repeats with their
// delay, the end), the two paths at exact points, replacing and deleting animations, also from callbacks.

#include "lv_test_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace {

// (test clock, value) for every call of the exec callback.
using Calls = std::vector<std::pair<uint32_t, int32_t>>;

struct Target {
    Calls calls;
    int completed = 0;
};

void record(void* var, int32_t value) {
    static_cast<Target*>(var)->calls.emplace_back(test_clock_ms, value);
}
void record_other(void* var, int32_t value) {
    static_cast<Target*>(var)->calls.emplace_back(test_clock_ms, value + 1000000);
}
void completed(lv_anim_t* a) {
    static_cast<Target*>(a->var)->completed++;
}

// Runs the timer handler every `step` ms from now until `until`.
void handle_until(uint32_t until, uint32_t step = 8) {
    while(test_clock_ms < until) {
        test_clock_ms += step;
        lv_timer_handler();
    }
}

lv_anim_t make(Target* target, int32_t from, int32_t to, uint32_t duration) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, target);
    lv_anim_set_exec_cb(&a, record);
    lv_anim_set_values(&a, from, to);
    lv_anim_set_duration(&a, duration);
    lv_anim_set_completed_cb(&a, completed);
    return a;
}

} // namespace

// The anim timer runs every 16 ms on its grid (16, 32, ...); the handler is called every 8 ms.
TEST(Anim, ALinearAnimationStepsWithTheAnimTimerAndEndsOnTheEndValue) {
    run_with_clock(0, [] {
        Target target;
        lv_anim_t a = make(&target, 0, 100, 100);
        lv_anim_start(&a);
        handle_until(200);
        EXPECT_EQ(target.calls,
                  (Calls{{0, 0}, {16, 16}, {32, 32}, {48, 48}, {64, 64}, {80, 80}, {96, 96}, {112, 100}}));
        EXPECT_EQ(target.completed, 1);
        EXPECT_EQ(lv_anim_count_running(), 0);
        // Nothing animates: the anim timer is paused.
        EXPECT_EQ(lv_timer_handler(), LV_NO_TIMER_READY);
    });
}

// Time counts from the start, not from the anim timer's runs: started at 5, the step at 16 is 11 ms in.
TEST(Anim, TimeCountsFromTheStartNotFromTheAnimTimer) {
    run_with_clock(0, [] {
        Target target;
        lv_anim_t a = make(&target, 0, 100, 100);
        test_clock_ms = 5;
        lv_anim_start(&a);
        for(uint32_t at : {16u, 32u}) {
            test_clock_ms = at;
            lv_timer_handler();
        }
        EXPECT_EQ(target.calls, (Calls{{5, 0}, {16, 11}, {32, 27}}));
    });
}

// Delay 20, plays of 32 ms, repeat delay 8, for ever. The play due to end at 52 is seen at 64 (12 ms late):
// the repeat delay counts from 52, so the next play starts at 60 and is 20 ms in at 80.
TEST(Anim, RepeatsAfterTheirDelayCountedFromWhenThePlayWasDueToEnd) {
    run_with_clock(0, [] {
        Target target;
        lv_anim_t a = make(&target, 0, 10, 32);
        lv_anim_set_delay(&a, 20);
        lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
        lv_anim_set_repeat_delay(&a, 8);
        lv_anim_start(&a);
        handle_until(112);
        EXPECT_EQ(target.calls, (Calls{{0, 0}, {32, 3}, {48, 8}, {64, 10}, {80, 6}, {96, 10}, {112, 3}}));
        EXPECT_EQ(target.completed, 0);
        EXPECT_EQ(lv_anim_count_running(), 1);
    });
}

TEST(Anim, ARepeatCountIsTheNumberOfPlays) {
    for(uint32_t count : {0u, 1u, 3u}) {
        SCOPED_TRACE(count);
        run_with_clock(0, [count] {
            Target target;
            // Plays of 40 ms seen by steps every 16 ms: each play's end is a step of its own.
            lv_anim_t a = make(&target, 0, 100, 40);
            lv_anim_set_repeat_count(&a, count);
            lv_anim_start(&a);
            handle_until(400);
            int ends = 0;
            for(const auto& call : target.calls) {
                ends += call.second == 100;
            }
            EXPECT_EQ(ends, count == 0 ? 1 : (int)count);
            EXPECT_EQ(target.completed, 1);
        });
    }
}

// The scrollbar's fade: from 255 to 0 after 2 s, over 350 ms, easing out. The start value is applied at
// once; nothing changes during the delay; the steps follow the curve.
TEST(Anim, AFadeWithADelayHoldsItsStartValueThenEasesOut) {
    run_with_clock(0, [] {
        Target target;
        lv_anim_t a = make(&target, 255, 0, 350);
        lv_anim_set_delay(&a, 2000);
        lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
        lv_anim_start(&a);
        handle_until(2600);
        ASSERT_GE(target.calls.size(), 3u);
        EXPECT_EQ(target.calls[0], (std::pair<uint32_t, int32_t>{0, 255}));
        EXPECT_EQ(target.calls[1], (std::pair<uint32_t, int32_t>{2016, 237}));
        EXPECT_EQ(target.calls[2], (std::pair<uint32_t, int32_t>{2032, 218}));
        EXPECT_EQ(target.calls.back(), (std::pair<uint32_t, int32_t>{2352, 0}));
        for(size_t i = 1; i < target.calls.size(); i++) {
            EXPECT_LT(target.calls[i].second, target.calls[i - 1].second) << "call " << i;
        }
        EXPECT_EQ(target.completed, 1);
    });
}

TEST(Anim, WithoutEarlyApplyTheFirstValueComesWithTheFirstStep) {
    run_with_clock(0, [] {
        Target target;
        lv_anim_t a = make(&target, 40, 50, 160);
        lv_anim_set_early_apply(&a, false);
        lv_anim_set_delay(&a, 10);
        lv_anim_start(&a);
        handle_until(32);
        EXPECT_EQ(target.calls, (Calls{{16, 40}, {32, 41}}));
    });
}

// Paths at exact points: the time fraction on a grid of 1/1024, the values truncated towards zero.
TEST(AnimPath, LinearAndEaseOutAtExactPoints) {
    struct Case {
        lv_anim_path_cb_t path;
        int32_t from, to;
        uint32_t duration;
        int32_t at;
        int32_t value;
    };
    const Case cases[] = {
        {lv_anim_path_linear, 0, 100, 300, 100, 33},
        {lv_anim_path_linear, 100, 0, 300, 100, 67},
        {lv_anim_path_linear, 0, 100, 300, -5, 0},
        {lv_anim_path_linear, 0, 100, 300, 400, 100},
        {lv_anim_path_linear, 7, 9, 0, 0, 9},
        {lv_anim_path_ease_out, 0, 1000, 1000, 0, 0},
        {lv_anim_path_ease_out, 0, 1000, 1000, 100, 160},
        {lv_anim_path_ease_out, 0, 1000, 1000, 250, 378},
        {lv_anim_path_ease_out, 0, 1000, 1000, 500, 684},
        {lv_anim_path_ease_out, 0, 1000, 1000, 750, 906},
        {lv_anim_path_ease_out, 0, 1000, 1000, 900, 982},
        {lv_anim_path_ease_out, 0, 1000, 1000, 1000, 1000},
        {lv_anim_path_ease_out, 255, 0, 1000, 500, 81},
        {lv_anim_path_ease_out, 255, 0, 1000, 900, 5},
        {lv_anim_path_ease_out, 5, 6, 0, 0, 6},
    };
    for(const Case& c : cases) {
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_values(&a, c.from, c.to);
        lv_anim_set_duration(&a, c.duration);
        a.act_time = c.at;
        EXPECT_EQ(c.path(&a), c.value) << c.from << "->" << c.to << " at " << c.at << "/" << c.duration;
    }
}

// Over the whole play the ease-out values rise, never pass the end, and stay within 4 of the exact curve (the
// grid of 1/1024 costs up to 3.3 where the curve is steepest) (found here in floating point, independently of
// the grid).
TEST(AnimPath, EaseOutFollowsTheCurve) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_values(&a, 0, 1000);
    lv_anim_set_duration(&a, 1000);
    int32_t previous = 0;
    for(int32_t t = 0; t <= 1000; t++) {
        a.act_time = t;
        const int32_t value = lv_anim_path_ease_out(&a);
        double low = 0, high = 1;
        for(int i = 0; i < 60; i++) {
            const double s = (low + high) / 2;
            (1.74 * (1 - s) * s * s + s * s * s >= t / 1000.0 ? high : low) = s;
        }
        const double exact = 1000 * (3 * high * high - 2 * high * high * high);
        EXPECT_LE(std::fabs(value - exact), 4.0) << "at " << t;
        EXPECT_GE(value, previous) << "at " << t;
        EXPECT_LE(value, 1000);
        previous = value;
    }
    // Fast at the start, slow at the end.
    a.act_time = 100;
    EXPECT_GT(lv_anim_path_ease_out(&a), 150);
    a.act_time = 900;
    EXPECT_GT(lv_anim_path_ease_out(&a), 980);
}

TEST(Anim, StartingTheSameVariableAndCallbackReplacesTheRunningAnimation) {
    run_with_clock(0, [] {
        Target target;
        lv_anim_t a = make(&target, 0, 100, 100);
        lv_anim_start(&a);
        handle_until(32);
        lv_anim_set_values(&a, 500, 600);
        lv_anim_start(&a);
        EXPECT_EQ(lv_anim_count_running(), 1);
        handle_until(48);
        EXPECT_EQ(target.calls, (Calls{{0, 0}, {16, 16}, {32, 32}, {32, 500}, {48, 516}}));
        // The one replaced does not complete.
        EXPECT_EQ(target.completed, 0);
    });
}

TEST(Anim, DeleteTakesOneCallbackOrEveryAnimationOfTheVariable) {
    run_with_clock(0, [] {
        Target target, other;
        lv_anim_t a = make(&target, 0, 100, 100);
        lv_anim_start(&a);
        lv_anim_set_exec_cb(&a, record_other);
        lv_anim_start(&a);
        lv_anim_t b = make(&other, 0, 100, 100);
        lv_anim_start(&b);
        EXPECT_EQ(lv_anim_count_running(), 3);
        EXPECT_TRUE(lv_anim_delete(&target, record_other));
        EXPECT_EQ(lv_anim_get(&target, record_other), nullptr);
        EXPECT_NE(lv_anim_get(&target, record), nullptr);
        EXPECT_FALSE(lv_anim_delete(&target, record_other));
        lv_anim_start(&a);
        EXPECT_TRUE(lv_anim_delete(&target, nullptr));
        EXPECT_EQ(lv_anim_count_running(), 1);
        EXPECT_NE(lv_anim_get(&other, record), nullptr);
        target.calls.clear();
        handle_until(64);
        EXPECT_TRUE(target.calls.empty());
        EXPECT_EQ(other.calls.back(), (std::pair<uint32_t, int32_t>{64, 64}));
    });
}

namespace {

Target* second_target = nullptr;

// Deletes its own animation once past 20, and every animation of the second target.
void delete_from_callback(void* var, int32_t value) {
    record(var, value);
    if(value > 20) {
        lv_anim_delete(var, delete_from_callback);
        lv_anim_delete(second_target, nullptr);
    }
}

// Starts a second animation from its first step.
void start_from_callback(void* var, int32_t value) {
    record(var, value);
    if(value == 16) {
        lv_anim_t b = make(second_target, 1000, 1100, 100);
        lv_anim_set_early_apply(&b, false);
        lv_anim_start(&b);
    }
}

} // namespace

TEST(Anim, AnAnimationDeletedByAnExecCallbackStopsAtOnce) {
    run_with_clock(0, [] {
        Target target, second;
        second_target = &second;
        lv_anim_t b = make(&second, 0, 100, 100);
        lv_anim_start(&b);
        lv_anim_t a = make(&target, 0, 100, 100);
        lv_anim_set_exec_cb(&a, delete_from_callback);
        lv_anim_start(&a);
        handle_until(100);
        EXPECT_EQ(target.calls, (Calls{{0, 0}, {16, 16}, {32, 32}}));
        // The second one, older, steps after the first in each pass: its step at 32 never came.
        EXPECT_EQ(second.calls, (Calls{{0, 0}, {16, 16}}));
        EXPECT_EQ(lv_anim_count_running(), 0);
        EXPECT_EQ(target.completed + second.completed, 0);
    });
}

TEST(Anim, AnAnimationStartedByAnExecCallbackTakesItsFirstStepAtTheNextRun) {
    run_with_clock(0, [] {
        Target target, second;
        second_target = &second;
        lv_anim_t a = make(&target, 0, 100, 100);
        lv_anim_set_exec_cb(&a, start_from_callback);
        lv_anim_start(&a);
        handle_until(32);
        // Started at 16: its first step is the run at 32, 16 ms in.
        EXPECT_EQ(second.calls, (Calls{{32, 1016}}));
    });
}
