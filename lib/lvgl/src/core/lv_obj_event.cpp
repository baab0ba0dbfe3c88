#include "lv_obj_event.h"

#include "lv_obj_private.h"

namespace {

bool always_bubbles(lv_event_code_t code) {
    return code == LV_EVENT_CHILD_CREATED || code == LV_EVENT_CHILD_DELETED;
}

lv_result_t send_core(lv_event_t* e) {
    auto* obj = (lv_obj_t*)e->current_target;
    lv_result_t res = lv_event_send(&obj->event_list, e, true);
    if(res != LV_RESULT_OK || e->stop_processing) {
        return res;
    }
    res = lv_obj_event_base(nullptr, e);
    if(res != LV_RESULT_OK || e->stop_processing) {
        return res;
    }
    res = lv_event_send(&obj->event_list, e, false);
    if(res != LV_RESULT_OK) {
        return res;
    }
    lv_obj_t* parent = obj->parent;
    const bool bubbles = always_bubbles(e->code) || (obj->flags & LV_OBJ_FLAG_EVENT_BUBBLE) != 0;
    if(parent != nullptr && bubbles && !e->stop_bubbling) {
        e->current_target = parent;
        e->stop_processing = 0;
        return send_core(e);
    }
    return LV_RESULT_OK;
}

} // namespace

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param) {
    if(obj == nullptr) {
        return LV_RESULT_INVALID;
    }
    lv_event_t e = {};
    e.current_target = obj;
    e.original_target = obj;
    e.code = event_code;
    e.param = param;
    lv_event_push(&e);
    const lv_result_t res = send_core(&e);
    lv_event_pop(&e);
    return res;
}

lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    const lv_obj_class_t* base =
        class_p == nullptr ? ((lv_obj_t*)e->current_target)->class_p : class_p->base_class;
    while(base != nullptr && base->event_cb == nullptr) {
        base = base->base_class;
    }
    if(base == nullptr) {
        return LV_RESULT_OK;
    }
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter,
                                    void* user_data) {
    return lv_event_add(&obj->event_list, event_cb, filter, user_data);
}

bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb) {
    return lv_event_remove_cb(&obj->event_list, event_cb);
}

bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc) {
    return lv_event_remove_dsc(&obj->event_list, dsc);
}

uint32_t lv_obj_get_event_count(lv_obj_t* obj) {
    return lv_event_get_count(&obj->event_list);
}

lv_event_dsc_t* lv_obj_get_event_dsc(lv_obj_t* obj, uint32_t index) {
    return index < obj->event_list.cnt ? obj->event_list.dsc[index] : nullptr;
}

lv_obj_t* lv_event_get_target_obj(lv_event_t* e) {
    return (lv_obj_t*)e->original_target;
}

lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e) {
    return (lv_obj_t*)e->current_target;
}
