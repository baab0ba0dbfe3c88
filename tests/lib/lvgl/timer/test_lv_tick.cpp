// The library's time: its source, the elapsed time across a wrap of the counter, and the delay.

#include "lvgl.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

uint32_t now_ms = 0;
uint32_t source() {
    return now_ms;
}

// A source that moves on by one millisecond each time it is read.
uint32_t ticking() {
    return now_ms++;
}

std::vector<uint32_t> delays;
void record_delay(uint32_t ms) {
    delays.push_back(ms);
}

} // namespace

TEST(LvTick, ElapsedTimeIsRightAcrossAWrapOfTheCounter) {
    lv_tick_set_cb(source);
    struct Case {
        uint32_t prev, now, elapsed;
    };
    for(const Case& c :
        {Case{100, 250, 150}, Case{0xFFFFFFFB, 5, 10}, Case{0xFFFFFFFF, 0, 1}, Case{7, 7, 0}}) {
        now_ms = c.now;
        EXPECT_EQ(lv_tick_get(), c.now);
        EXPECT_EQ(lv_tick_elaps(c.prev), c.elapsed) << c.prev << " -> " << c.now;
    }
}

TEST(LvTick, WithoutASourceTheTimeIsWhatWasCounted) {
    lv_tick_set_cb(nullptr);
    const uint32_t before = lv_tick_get();
    lv_tick_inc(8);
    lv_tick_inc(8);
    EXPECT_EQ(lv_tick_get() - before, 16u);
}

TEST(LvTick, DelayGoesToItsCallbackOrWatchesTheTime) {
    lv_delay_set_cb(record_delay);
    delays.clear();
    lv_delay_ms(25);
    EXPECT_EQ(delays, std::vector<uint32_t>{25});

    lv_delay_set_cb(nullptr);
    lv_tick_set_cb(ticking);
    now_ms = 1000;
    lv_delay_ms(25);
    // One reading at the start, then one per look until 25 ms have gone by.
    EXPECT_EQ(now_ms, 1000u + 1 + 25);
    EXPECT_EQ(delays.size(), 1u); // the callback, gone, was not called
    lv_tick_set_cb(nullptr);
}
