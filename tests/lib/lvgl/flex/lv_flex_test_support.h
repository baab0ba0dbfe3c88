#pragma once
// Helpers of the flex layout tests: a run with the library initialised, boxes as text, bare objects and
// a widget with a fixed own size (a stand-in for an image or a one-line label).

#include "lvgl_private.h"
#include "lvgl_test_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace flex_test {

inline void run(std::function<void()> body) {
    lvgl_test_run(std::move(body));
}

inline std::string box(const lv_obj_t* obj) {
    return lvgl_test_box(obj);
}

inline lv_obj_t* bare(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_remove_style_all(obj);
    return obj;
}

inline lv_obj_t* bare(lv_obj_t* parent, int32_t w, int32_t h) {
    lv_obj_t* obj = bare(parent);
    lv_obj_set_size(obj, w, h);
    return obj;
}

struct SelfSized {
    lv_obj_t base;
    int32_t w, h;
};

inline void self_sized_event(const lv_obj_class_t* c, lv_event_t* e) {
    if(lv_event_get_code(e) == LV_EVENT_GET_SELF_SIZE) {
        auto* obj = (SelfSized*)lv_event_get_current_target_obj(e);
        auto* p = (lv_point_t*)lv_event_get_param(e);
        p->x = p->x > obj->w ? p->x : obj->w;
        p->y = p->y > obj->h ? p->y : obj->h;
    }
    lv_obj_event_base(c, e);
}

inline const lv_obj_class_t self_sized_class = {.base_class = &lv_obj_class,
                                                .event_cb = self_sized_event,
                                                .name = "self sized",
                                                .width_def = LV_SIZE_CONTENT,
                                                .height_def = LV_SIZE_CONTENT,
                                                .instance_size = sizeof(SelfSized)};

// Sized by its content: its own w x h plus its paddings.
inline lv_obj_t* self_sized(lv_obj_t* parent, int32_t w, int32_t h) {
    lv_obj_t* obj = lv_obj_class_create_obj(&self_sized_class, parent);
    lv_obj_class_init_obj(obj);
    lv_obj_remove_style_all(obj);
    ((SelfSized*)obj)->w = w;
    ((SelfSized*)obj)->h = h;
    lv_obj_refresh_self_size(obj);
    return obj;
}

} // namespace flex_test
