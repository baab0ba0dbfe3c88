#pragma once
// Event handlers of objects. An event sent to an object runs its preprocessing handlers, then its class's
// handler, then its other handlers; it then goes on to the parent when the object has
// LV_OBJ_FLAG_EVENT_BUBBLE, and always for LV_EVENT_CHILD_CREATED and LV_EVENT_CHILD_DELETED (those reach
// every ancestor, so a handler meant for direct children tests the parent of the parameter).

#include "lv_obj.h"

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param);
lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter,
                                    void* user_data);
// Removes the first handler with `event_cb`; true when there was one.
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb);
bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc);
uint32_t lv_obj_get_event_count(lv_obj_t* obj);
lv_event_dsc_t* lv_obj_get_event_dsc(lv_obj_t* obj, uint32_t index);

// The target and current target of an event sent to objects.
lv_obj_t* lv_event_get_target_obj(lv_event_t* e);
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e);
