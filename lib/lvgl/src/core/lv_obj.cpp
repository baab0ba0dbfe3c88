#include "lv_obj.h"
#include "lv_obj_draw.h"

#include "../display/lv_display_private.h"
#include "../misc/lv_log.h"
#include "../stdlib/lv_mem.h"
#include "../themes/lv_theme.h"
#include "lv_obj_event.h"
#include "lv_obj_pos.h"
#include "lv_obj_private.h"
#include "lv_obj_style.h"
#include "lv_obj_tree.h"

namespace {

void lv_obj_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    obj->flags |= LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ELASTIC |
                  LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_ON_FOCUS | LV_OBJ_FLAG_SCROLL_CHAIN |
                  LV_OBJ_FLAG_SNAPPABLE;
    if(obj->parent != nullptr) {
        obj->flags |= LV_OBJ_FLAG_CLICK_FOCUSABLE | LV_OBJ_FLAG_SCROLL_WITH_ARROW;
    }
    obj->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
}

void construct(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    if(class_p->base_class != nullptr) {
        construct(class_p->base_class, obj);
    }
    if(class_p->constructor_cb != nullptr) {
        class_p->constructor_cb(class_p, obj);
    }
}

bool append_child(lv_obj_t* parent, lv_obj_t* child) {
    auto** grown = (lv_obj_t**)lv_realloc(parent->children, (parent->child_cnt + 1) * sizeof(lv_obj_t*));
    if(grown == nullptr) {
        return false;
    }
    parent->children = grown;
    parent->children[parent->child_cnt++] = child;
    return true;
}

void detach(lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if(parent == nullptr) {
        lv_display_remove_screen(obj->display, obj);
        return;
    }
    const int32_t at = lv_obj_get_index(obj);
    for(uint32_t i = (uint32_t)at + 1; i < parent->child_cnt; i++) {
        parent->children[i - 1] = parent->children[i];
    }
    parent->child_cnt--;
    if(parent->child_cnt == 0) {
        lv_free(parent->children);
        parent->children = nullptr;
    }
    lv_obj_mark_layout_as_dirty(parent);
}

void delete_core(lv_obj_t* obj) {
    obj->is_deleting = 1;
    lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    while(obj->child_cnt > 0) {
        lv_obj_t* child = obj->children[obj->child_cnt - 1];
        delete_core(child);
        lv_free(child);
    }
    for(const lv_obj_class_t* c = obj->class_p; c != nullptr; c = c->base_class) {
        if(c->destructor_cb != nullptr) {
            c->destructor_cb(c, obj);
        }
    }
    lv_event_mark_deleted(obj);
    lv_obj_remove_style_all(obj);
    lv_event_remove_all(&obj->event_list);
    detach(obj);
}

bool valid_in(const lv_obj_t* root, const lv_obj_t* obj) {
    if(root == obj) {
        return true;
    }
    for(uint32_t i = 0; i < root->child_cnt; i++) {
        if(valid_in(root->children[i], obj)) {
            return true;
        }
    }
    return false;
}

bool affects_layout(uint32_t f) {
    return (f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING |
                 LV_OBJ_FLAG_FLEX_IN_NEW_TRACK)) != 0;
}

} // namespace

const lv_obj_class_t lv_obj_class = {
    .base_class = nullptr,
    .constructor_cb = lv_obj_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "obj",
    .width_def = LV_DPI_DEF,
    .height_def = LV_DPI_DEF,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    lv_display_t* disp = parent != nullptr ? lv_obj_get_display(parent) : lv_display_get_default();
    if(disp == nullptr) {
        LV_LOG_WARN("no display for a screen");
        return nullptr;
    }
    auto* obj = (lv_obj_t*)lv_malloc_zeroed(class_p->instance_size);
    if(obj == nullptr) {
        return nullptr;
    }
    obj->class_p = class_p;
    obj->parent = parent;
    if(parent == nullptr) {
        obj->display = disp;
        lv_area_set(&obj->coords, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
        if(!lv_display_add_screen(disp, obj)) {
            lv_free(obj);
            return nullptr;
        }
    } else {
        // Until the first layout: no size, at the parent's corner.
        lv_area_set(&obj->coords, parent->coords.x1, parent->coords.y1, parent->coords.x1 - 1,
                    parent->coords.y1 - 1);
        if(!append_child(parent, obj)) {
            lv_free(obj);
            return nullptr;
        }
    }
    lv_obj_mark_layout_as_dirty(obj);
    return obj;
}

void lv_obj_class_init_obj(lv_obj_t* obj) {
    if(obj == nullptr) {
        return;
    }
    // Styles added by the theme and by constructors send no style event until the object is complete.
    lv_theme_apply(obj);
    construct(obj->class_p, obj);
    lv_display_send_event(lv_obj_get_display(obj), LV_EVENT_CREATE, obj);
    obj->is_constructed = 1;
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_mark_layout_as_dirty(obj);
    if(obj->parent != nullptr) {
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CREATED, obj);
    }
}

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_obj_delete(lv_obj_t* obj) {
    if(obj == nullptr || obj->is_deleting) {
        return;
    }
    lv_obj_t* parent = obj->parent;
    lv_obj_invalidate(obj);
    delete_core(obj);
    if(parent != nullptr) {
        // The parent learns of the child after it is gone: the parameter is only an address to compare.
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, obj);
    }
    lv_free(obj);
}

void lv_obj_clean(lv_obj_t* obj) {
    while(obj->child_cnt > 0) {
        lv_obj_delete(obj->children[obj->child_cnt - 1]);
    }
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) {
    return obj->class_p;
}

bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    return obj != nullptr && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    for(const lv_obj_class_t* c = obj->class_p; c != nullptr; c = c->base_class) {
        if(c == class_p) {
            return true;
        }
    }
    return false;
}

bool lv_obj_is_valid(const lv_obj_t* obj) {
    for(lv_display_t* d = lv_display_get_next(nullptr); d != nullptr; d = lv_display_get_next(d)) {
        for(uint32_t i = 0; i < d->screen_cnt; i++) {
            if(valid_in(d->screens[i], obj)) {
                return true;
            }
        }
    }
    return false;
}

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) {
    obj->user_data = user_data;
}

void* lv_obj_get_user_data(lv_obj_t* obj) {
    return obj->user_data;
}

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    if((f & LV_OBJ_FLAG_HIDDEN) != 0) {
        lv_obj_invalidate(obj); // while it is still shown
    }
    obj->flags |= (uint32_t)f;
    if(affects_layout(f)) {
        lv_obj_mark_layout_as_dirty(obj);
    }
}

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    obj->flags &= ~(uint32_t)f;
    if((f & LV_OBJ_FLAG_HIDDEN) != 0) {
        lv_obj_invalidate(obj);
    }
    if(affects_layout(f)) {
        lv_obj_mark_layout_as_dirty(obj);
    }
}

void lv_obj_set_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v) {
    if(v) {
        lv_obj_add_flag(obj, f);
    } else {
        lv_obj_remove_flag(obj, f);
    }
}

bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) {
    return (obj->flags & (uint32_t)f) == (uint32_t)f;
}

bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f) {
    return (obj->flags & (uint32_t)f) != 0;
}

void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v) {
    const uint16_t next = v ? (uint16_t)(obj->state | state) : (uint16_t)(obj->state & ~state);
    if(next == obj->state) {
        return;
    }
    obj->state = next;
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) {
    lv_obj_set_state(obj, state, true);
}

void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) {
    lv_obj_set_state(obj, state, false);
}

lv_state_t lv_obj_get_state(const lv_obj_t* obj) {
    return obj->state;
}

bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) {
    return (obj->state & state) == state;
}

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    obj->scrollbar_mode = (uint8_t)mode;
}

lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    return (lv_scrollbar_mode_t)obj->scrollbar_mode;
}
