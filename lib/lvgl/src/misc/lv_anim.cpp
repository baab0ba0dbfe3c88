#include "lv_anim.h"

#include "../stdlib/lv_mem.h"
#include "../tick/lv_tick.h"
#include "lv_timer.h"

static lv_anim_t* anims = nullptr;
static lv_timer_t* anim_timer = nullptr;
static uint32_t pass_count = 0;
// The animation whose exec callback runs, and whether that callback deleted it.
static lv_anim_t* running = nullptr;
static bool running_deleted = false;

void lv_anim_init(lv_anim_t* a) {
    lv_memzero(a, sizeof(*a));
    a->duration = 500;
    a->path_cb = lv_anim_path_linear;
    a->repeat_cnt = 1;
    a->early_apply = true;
}

void lv_anim_set_var(lv_anim_t* a, void* var) {
    a->var = var;
}

void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb) {
    a->exec_cb = exec_cb;
}

void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end) {
    a->start_value = start;
    a->current_value = start;
    a->end_value = end;
}

void lv_anim_set_delay(lv_anim_t* a, uint32_t delay) {
    a->act_time = -(int32_t)delay;
}

void lv_anim_set_duration(lv_anim_t* a, uint32_t duration) {
    a->duration = duration;
}

void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb) {
    a->path_cb = path_cb;
}

void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t count) {
    a->repeat_cnt = count;
}

void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t delay) {
    a->repeat_delay = delay;
}

void lv_anim_set_early_apply(lv_anim_t* a, bool en) {
    a->early_apply = en;
}

void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t completed_cb) {
    a->completed_cb = completed_cb;
}

void lv_anim_set_user_data(lv_anim_t* a, void* user_data) {
    a->user_data = user_data;
}

static void unlink(lv_anim_t* a) {
    for(lv_anim_t** link = &anims; *link; link = &(*link)->next) {
        if(*link == a) {
            *link = a->next;
            break;
        }
    }
    if(a == running) {
        running_deleted = true;
    }
    if(!anims) {
        lv_timer_pause(anim_timer);
    }
}

lv_anim_t* lv_anim_start(const lv_anim_t* a) {
    if(a->exec_cb) {
        lv_anim_delete(a->var, a->exec_cb);
    }
    auto* started = static_cast<lv_anim_t*>(lv_malloc(sizeof(lv_anim_t)));
    *started = *a;
    started->value_applied = false;
    started->last_tick = lv_tick_get();
    started->pass = pass_count;
    started->next = anims;
    anims = started;
    lv_timer_resume(anim_timer);
    if(started->early_apply && started->exec_cb) {
        started->current_value = started->start_value;
        started->value_applied = true;
        started->exec_cb(started->var, started->start_value);
    }
    return started;
}

bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb) {
    bool deleted = false;
    lv_anim_t* a = anims;
    while(a) {
        lv_anim_t* next = a->next;
        if(a->var == var && (!exec_cb || a->exec_cb == exec_cb)) {
            unlink(a);
            lv_free(a);
            deleted = true;
        }
        a = next;
    }
    return deleted;
}

void lv_anim_delete_all(void) {
    while(anims) {
        lv_anim_t* a = anims;
        unlink(a);
        lv_free(a);
    }
}

lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb) {
    for(lv_anim_t* a = anims; a; a = a->next) {
        if(a->var == var && a->exec_cb == exec_cb) {
            return a;
        }
    }
    return nullptr;
}

uint16_t lv_anim_count_running(void) {
    uint16_t count = 0;
    for(const lv_anim_t* a = anims; a; a = a->next) {
        count++;
    }
    return count;
}

// Ends a play: the next play, or the end of the animation. False when the animation is gone.
static bool end_play(lv_anim_t* a, int32_t overshoot) {
    if(a->repeat_cnt == LV_ANIM_REPEAT_INFINITE || a->repeat_cnt > 1) {
        if(a->repeat_cnt != LV_ANIM_REPEAT_INFINITE) {
            a->repeat_cnt--;
        }
        a->act_time = overshoot - (int32_t)a->repeat_delay;
        return true;
    }
    unlink(a);
    if(a->completed_cb) {
        a->completed_cb(a);
    }
    lv_free(a);
    return false;
}

// Steps one animation not yet seen in this pass; false when there is none left.
static bool step_one(uint32_t now) {
    for(lv_anim_t* a = anims; a; a = a->next) {
        if(a->pass == pass_count) {
            continue;
        }
        a->pass = pass_count;
        a->act_time += (int32_t)(now - a->last_tick);
        a->last_tick = now;
        if(a->act_time < 0) {
            continue;
        }
        const int32_t overshoot = a->act_time - (int32_t)a->duration;
        const bool finished = overshoot >= 0;
        if(finished) {
            a->act_time = (int32_t)a->duration;
        }
        const int32_t value = a->path_cb ? a->path_cb(a) : a->end_value;
        if(!a->value_applied || value != a->current_value) {
            a->current_value = value;
            a->value_applied = true;
            running = a;
            running_deleted = false;
            if(a->exec_cb) {
                a->exec_cb(a->var, value);
            }
            running = nullptr;
            if(running_deleted) {
                return true;
            }
        }
        if(finished) {
            end_play(a, overshoot);
        }
        // A callback may have changed the list: walk it again from its head.
        return true;
    }
    return false;
}

static void anim_timer_cb(lv_timer_t* timer) {
    LV_UNUSED(timer);
    pass_count++;
    const uint32_t now = lv_tick_get();
    while(step_one(now)) {
    }
}

void lv_anim_core_init(void) {
    anims = nullptr;
    pass_count = 0;
    running = nullptr;
    running_deleted = false;
    anim_timer = lv_timer_create(anim_timer_cb, LV_DEF_REFR_PERIOD, nullptr);
    lv_timer_pause(anim_timer);
}

void lv_anim_core_deinit(void) {
    lv_anim_delete_all();
    lv_timer_delete(anim_timer);
    anim_timer = nullptr;
}
