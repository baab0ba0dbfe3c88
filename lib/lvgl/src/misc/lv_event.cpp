#include "lv_event.h"

#include "../stdlib/lv_mem.h"

namespace {

lv_event_t* events_in_flight = nullptr;

bool matches(const lv_event_dsc_t* dsc, lv_event_code_t code, bool preprocess) {
    const bool is_pre = (dsc->filter & LV_EVENT_PREPROCESS) != 0;
    const uint32_t filter = dsc->filter & ~(uint32_t)LV_EVENT_PREPROCESS;
    return is_pre == preprocess && (filter == LV_EVENT_ALL || filter == (uint32_t)code);
}

void remove_at(lv_event_list_t* list, uint32_t i) {
    lv_free(list->dsc[i]);
    for(uint32_t j = i + 1; j < list->cnt; j++) {
        list->dsc[j - 1] = list->dsc[j];
    }
    list->cnt--;
    if(list->cnt == 0) {
        lv_free(list->dsc);
        list->dsc = nullptr;
    }
}

} // namespace

lv_event_code_t lv_event_get_code(lv_event_t* e) {
    return (lv_event_code_t)(e->code & ~LV_EVENT_PREPROCESS);
}

void* lv_event_get_param(lv_event_t* e) {
    return e->param;
}

void* lv_event_get_user_data(lv_event_t* e) {
    return e->user_data;
}

void* lv_event_get_target(lv_event_t* e) {
    return e->original_target;
}

void* lv_event_get_current_target(lv_event_t* e) {
    return e->current_target;
}

void lv_event_stop_bubbling(lv_event_t* e) {
    e->stop_bubbling = 1;
}

void lv_event_stop_processing(lv_event_t* e) {
    e->stop_processing = 1;
}

lv_event_dsc_t* lv_event_add(lv_event_list_t* list, lv_event_cb_t cb, lv_event_code_t filter,
                             void* user_data) {
    auto* dsc = (lv_event_dsc_t*)lv_malloc(sizeof(lv_event_dsc_t));
    if(dsc == nullptr) {
        return nullptr;
    }
    auto** grown = (lv_event_dsc_t**)lv_realloc(list->dsc, (list->cnt + 1) * sizeof(lv_event_dsc_t*));
    if(grown == nullptr) {
        lv_free(dsc);
        return nullptr;
    }
    dsc->cb = cb;
    dsc->user_data = user_data;
    dsc->filter = (uint32_t)filter;
    list->dsc = grown;
    list->dsc[list->cnt++] = dsc;
    return dsc;
}

bool lv_event_remove_cb(lv_event_list_t* list, lv_event_cb_t cb) {
    for(uint32_t i = 0; i < list->cnt; i++) {
        if(list->dsc[i]->cb == cb) {
            remove_at(list, i);
            return true;
        }
    }
    return false;
}

bool lv_event_remove_dsc(lv_event_list_t* list, lv_event_dsc_t* dsc) {
    for(uint32_t i = 0; i < list->cnt; i++) {
        if(list->dsc[i] == dsc) {
            remove_at(list, i);
            return true;
        }
    }
    return false;
}

void lv_event_remove_all(lv_event_list_t* list) {
    while(list->cnt > 0) {
        remove_at(list, list->cnt - 1);
    }
}

uint32_t lv_event_get_count(const lv_event_list_t* list) {
    return list->cnt;
}

lv_result_t lv_event_send(lv_event_list_t* list, lv_event_t* e, bool preprocess) {
    // A handler may remove itself or others: the index is checked against the count on every step, and a
    // removed handler before the current one shifts the rest; the rule chosen is that a handler removed
    // while the event is being sent may be skipped, and none runs twice.
    for(uint32_t i = 0; i < list->cnt && !e->stop_processing; i++) {
        lv_event_dsc_t* dsc = list->dsc[i];
        if(!matches(dsc, lv_event_get_code(e), preprocess)) {
            continue;
        }
        e->user_data = dsc->user_data;
        dsc->cb(e);
        if(e->deleted) {
            return LV_RESULT_INVALID;
        }
        if(i < list->cnt && list->dsc[i] != dsc) {
            i--; // the running handler removed itself: the next one moved into its place
        }
    }
    return LV_RESULT_OK;
}

void lv_event_push(lv_event_t* e) {
    e->prev = events_in_flight;
    events_in_flight = e;
}

void lv_event_pop(lv_event_t* e) {
    events_in_flight = e->prev;
}

void lv_event_mark_deleted(void* target) {
    for(lv_event_t* e = events_in_flight; e != nullptr; e = e->prev) {
        if(e->current_target == target || e->original_target == target) {
            e->deleted = 1;
        }
    }
}
