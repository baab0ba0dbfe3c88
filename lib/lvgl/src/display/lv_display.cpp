#include "lv_display_private.h"

#include "../core/lv_obj_private.h"
#include "../core/lv_obj_style.h"
#include "../core/lv_obj_tree.h"
#include "../core/lv_refr.h"
#include "../misc/lv_timer.h"
#include "../stdlib/lv_mem.h"
#include "../themes/lv_theme.h"

namespace {

lv_display_t* display_list = nullptr;
lv_display_t* default_display = nullptr;

lv_display_t* or_default(lv_display_t* disp) {
    return disp != nullptr ? disp : default_display;
}

// A layer: no theme style (it was made before any theme) and not clickable, so what is under it shows
// and takes input.
lv_obj_t* create_layer() {
    lv_obj_t* layer = lv_obj_create(nullptr);
    if(layer != nullptr) {
        lv_obj_remove_style_all(layer);
        lv_obj_remove_flag(layer, LV_OBJ_FLAG_CLICKABLE);
    }
    return layer;
}

} // namespace

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    auto* disp = (lv_display_t*)lv_malloc_zeroed(sizeof(lv_display_t));
    if(disp == nullptr) {
        return nullptr;
    }
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    disp->color_format = LV_COLOR_FORMAT_RGB888;
    disp->render_mode = LV_DISPLAY_RENDER_MODE_DIRECT;
    disp->refr_timer = lv_timer_create(lv_display_refr_timer_cb, LV_DEF_REFR_PERIOD, disp);
    lv_inv_area(disp, nullptr); // the first refresh draws the whole screen
    lv_display_t** tail = &display_list;
    while(*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = disp;
    // The screens are created on the new display: it is the default one while they are made.
    lv_display_t* previous_default = default_display;
    default_display = disp;
    disp->bottom_layer = create_layer();
    disp->act_scr = lv_obj_create(nullptr);
    disp->top_layer = create_layer();
    disp->sys_layer = create_layer();
    default_display = previous_default != nullptr ? previous_default : disp;
    return disp;
}

void lv_display_set_default(lv_display_t* disp) {
    default_display = disp;
}

lv_display_t* lv_display_get_default(void) {
    return default_display;
}

lv_display_t* lv_display_get_next(lv_display_t* disp) {
    return disp == nullptr ? display_list : disp->next;
}

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) {
    const lv_display_t* d = disp != nullptr ? disp : default_display;
    return d != nullptr ? d->hor_res : 0;
}

int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) {
    const lv_display_t* d = disp != nullptr ? disp : default_display;
    return d != nullptr ? d->ver_res : 0;
}

void lv_display_set_user_data(lv_display_t* disp, void* user_data) {
    disp->user_data = user_data;
}

void* lv_display_get_user_data(lv_display_t* disp) {
    return disp->user_data;
}

void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th) {
    disp = or_default(disp);
    disp->theme = th;
    if(disp->act_scr != nullptr && lv_obj_get_child_count(disp->act_scr) == 0) {
        lv_theme_apply(disp->act_scr);
    }
}

lv_theme_t* lv_display_get_theme(lv_display_t* disp) {
    disp = or_default(disp);
    return disp != nullptr ? disp->theme : nullptr;
}

lv_event_dsc_t* lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter,
                                        void* user_data) {
    return lv_event_add(&disp->event_list, event_cb, filter, user_data);
}

bool lv_display_remove_event_cb(lv_display_t* disp, lv_event_cb_t event_cb) {
    return lv_event_remove_cb(&disp->event_list, event_cb);
}

lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param) {
    if(disp == nullptr) {
        return LV_RESULT_INVALID;
    }
    lv_event_t e = {};
    e.current_target = disp;
    e.original_target = disp;
    e.code = code;
    e.param = param;
    lv_event_push(&e);
    lv_result_t res = lv_event_send(&disp->event_list, &e, true);
    if(res == LV_RESULT_OK && !e.stop_processing) {
        res = lv_event_send(&disp->event_list, &e, false);
    }
    lv_event_pop(&e);
    return res;
}

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) {
    disp = or_default(disp);
    return disp != nullptr ? disp->act_scr : nullptr;
}

lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) {
    disp = or_default(disp);
    return disp != nullptr ? disp->bottom_layer : nullptr;
}

lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) {
    disp = or_default(disp);
    return disp != nullptr ? disp->top_layer : nullptr;
}

lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) {
    disp = or_default(disp);
    return disp != nullptr ? disp->sys_layer : nullptr;
}

void lv_screen_load(lv_obj_t* scr) {
    lv_display_t* disp = lv_obj_get_display(scr);
    if(scr->parent == nullptr && scr != disp->bottom_layer && scr != disp->top_layer &&
       scr != disp->sys_layer && scr != disp->act_scr) {
        disp->act_scr = scr;
        lv_inv_area(disp, nullptr);
    }
}

lv_obj_t* lv_screen_active(void) {
    return lv_display_get_screen_active(nullptr);
}

lv_obj_t* lv_layer_bottom(void) {
    return lv_display_get_layer_bottom(nullptr);
}

lv_obj_t* lv_layer_top(void) {
    return lv_display_get_layer_top(nullptr);
}

lv_obj_t* lv_layer_sys(void) {
    return lv_display_get_layer_sys(nullptr);
}

lv_display_t* lv_event_get_display(lv_event_t* e) {
    return (lv_display_t*)e->original_target;
}

bool lv_display_add_screen(lv_display_t* disp, lv_obj_t* scr) {
    auto** grown = (lv_obj_t**)lv_realloc(disp->screens, (disp->screen_cnt + 1) * sizeof(lv_obj_t*));
    if(grown == nullptr) {
        return false;
    }
    disp->screens = grown;
    disp->screens[disp->screen_cnt++] = scr;
    return true;
}

void lv_display_remove_screen(lv_display_t* disp, lv_obj_t* scr) {
    uint32_t j = 0;
    for(uint32_t i = 0; i < disp->screen_cnt; i++) {
        if(disp->screens[i] != scr) {
            disp->screens[j++] = disp->screens[i];
        }
    }
    disp->screen_cnt = j;
    if(disp->act_scr == scr) {
        disp->act_scr = nullptr;
    }
    if(disp->bottom_layer == scr) {
        disp->bottom_layer = nullptr;
    }
    if(disp->top_layer == scr) {
        disp->top_layer = nullptr;
    }
    if(disp->sys_layer == scr) {
        disp->sys_layer = nullptr;
    }
}
