#include "lv_obj_tree.h"
#include "lv_obj_draw.h"

#include "lv_obj_event.h"
#include "lv_obj_pos.h"
#include "lv_obj_private.h"

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) {
    return obj->parent;
}

lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx) {
    const int32_t cnt = (int32_t)obj->child_cnt;
    const int32_t at = idx < 0 ? cnt + idx : idx;
    return at >= 0 && at < cnt ? obj->children[at] : nullptr;
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) {
    return obj->child_cnt;
}

int32_t lv_obj_get_index(const lv_obj_t* obj) {
    const lv_obj_t* parent = obj->parent;
    if(parent == nullptr) {
        return -1;
    }
    for(uint32_t i = 0; i < parent->child_cnt; i++) {
        if(parent->children[i] == obj) {
            return (int32_t)i;
        }
    }
    return -1;
}

void lv_obj_move_to_index(lv_obj_t* obj, int32_t index) {
    lv_obj_t* parent = obj->parent;
    if(parent == nullptr) {
        return;
    }
    const int32_t cnt = (int32_t)parent->child_cnt;
    int32_t to = index < 0 ? cnt + index : index;
    to = to < 0 ? 0 : (to >= cnt ? cnt - 1 : to);
    const int32_t from = lv_obj_get_index(obj);
    if(from == to) {
        return;
    }
    const int32_t step = to > from ? 1 : -1;
    for(int32_t i = from; i != to; i += step) {
        parent->children[i] = parent->children[i + step];
    }
    parent->children[to] = obj;
    lv_obj_invalidate(obj);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
    lv_obj_mark_layout_as_dirty(parent);
}

void lv_obj_move_foreground(lv_obj_t* obj) {
    lv_obj_move_to_index(obj, -1);
}

void lv_obj_move_background(lv_obj_t* obj) {
    lv_obj_move_to_index(obj, 0);
}

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    while(obj->parent != nullptr) {
        obj = obj->parent;
    }
    return (lv_obj_t*)obj;
}

lv_display_t* lv_obj_get_display(const lv_obj_t* obj) {
    return lv_obj_get_screen(obj)->display;
}
