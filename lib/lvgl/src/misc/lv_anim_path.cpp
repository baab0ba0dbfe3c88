#include "lv_anim.h"

// The time into the play, within [0, duration].
static uint32_t play_time(const lv_anim_t* a) {
    if(a->act_time <= 0) {
        return 0;
    }
    return (uint32_t)a->act_time > a->duration ? a->duration : (uint32_t)a->act_time;
}

// start + (end − start) · progress / 1024, truncated towards zero.
static int32_t along(const lv_anim_t* a, int64_t progress) {
    const int64_t span = (int64_t)a->end_value - a->start_value;
    return (int32_t)(a->start_value + span * progress / 1024);
}

int32_t lv_anim_path_linear(const lv_anim_t* a) {
    if(a->duration == 0) {
        return a->end_value;
    }
    const int64_t span = (int64_t)a->end_value - a->start_value;
    return (int32_t)(a->start_value + span * play_time(a) / a->duration);
}

// 1024³ · bx(s / 1024) for s in 1/1024 steps; the 1.74 term is truncated to whole units.
static int64_t bezier_x(int64_t s) {
    return (174 * (1024 - s) * s * s) / 100 + s * s * s;
}

int32_t lv_anim_path_ease_out(const lv_anim_t* a) {
    if(a->duration == 0) {
        return a->end_value;
    }
    const int64_t x = (int64_t)play_time(a) * 1024 / a->duration;
    // The least s with bx(s) ≥ x: bx rises over [0, 1], so halving the interval finds it.
    int64_t low = 0;
    int64_t high = 1024;
    while(low < high) {
        const int64_t mid = (low + high) / 2;
        if(bezier_x(mid) >= x * 1024 * 1024) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    const int64_t s = low;
    const int64_t y = (3 * 1024 * s * s - 2 * s * s * s) / (1024 * 1024);
    return along(a, y);
}
