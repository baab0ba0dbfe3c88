#include "overlap_fader_i.h"

#include "core/check.h"

const OverlapFaderSideConfiguration side_configurations[OverlapFaderSidesCount] = {
    {LV_ALIGN_OUT_LEFT_MID, LV_GRAD_DIR_HOR, LV_OPA_TRANSP, LV_OPA_COVER},   // Left
    {LV_ALIGN_OUT_RIGHT_MID, LV_GRAD_DIR_HOR, LV_OPA_COVER, LV_OPA_TRANSP},  // Right
    {LV_ALIGN_OUT_TOP_MID, LV_GRAD_DIR_VER, LV_OPA_TRANSP, LV_OPA_COVER},    // Top
    {LV_ALIGN_OUT_BOTTOM_MID, LV_GRAD_DIR_VER, LV_OPA_COVER, LV_OPA_TRANSP}, // Bottom
};

namespace {

OverlapFader* overlap_fader_checked(OverlapFader* fader) {
    zeli_check(fader);
    return fader;
}

void overlap_fader_parent_layout_changed_callback(lv_event_t* e);
void overlap_fader_target_deleted_callback(lv_event_t* e);
void overlap_fader_layout_parent_deleted_callback(lv_event_t* e);

// Removes the handler `cb` that this fader registered on `obj` (other faders may have their own there).
void overlap_fader_remove_handler(lv_obj_t* obj, lv_event_cb_t cb, OverlapFader* fader) {
    for(uint32_t i = 0; i < lv_obj_get_event_count(obj); i++) {
        lv_event_dsc_t* dsc = lv_obj_get_event_dsc(obj, i);
        if(dsc->cb == cb && dsc->user_data == fader) {
            lv_obj_remove_event_dsc(obj, dsc);
            return;
        }
    }
}

void overlap_fader_stop_waiting(OverlapFader* fader) {
    if(fader->layout_parent != nullptr) {
        overlap_fader_remove_handler(fader->layout_parent, overlap_fader_parent_layout_changed_callback,
                                     fader);
        overlap_fader_remove_handler(fader->layout_parent, overlap_fader_layout_parent_deleted_callback,
                                     fader);
        fader->layout_parent = nullptr;
    }
}

void overlap_fader_forget_target(OverlapFader* fader) {
    if(fader->target != nullptr) {
        overlap_fader_remove_handler(fader->target, overlap_fader_target_deleted_callback, fader);
        fader->target = nullptr;
    }
}

void overlap_fader_place(OverlapFader* fader) {
    lv_obj_align_to(&fader->base.base, fader->target, fader->alignment, 0, 0);
}

void overlap_fader_parent_layout_changed_callback(lv_event_t* e) {
    OverlapFader* fader = static_cast<OverlapFader*>(lv_event_get_user_data(e));
    if(lv_event_get_target_obj(e) != fader->layout_parent) {
        return; // a descendant's layout
    }
    overlap_fader_stop_waiting(fader);
    overlap_fader_place(fader);
}

// The handlers of a deleted object go with it: only the fader's pointer is cleared.
void overlap_fader_target_deleted_callback(lv_event_t* e) {
    OverlapFader* fader = static_cast<OverlapFader*>(lv_event_get_user_data(e));
    if(lv_event_get_target_obj(e) == fader->target) {
        // A layout pass of the parent would place the fader against nothing.
        overlap_fader_stop_waiting(fader);
        fader->target = nullptr;
    }
}

void overlap_fader_layout_parent_deleted_callback(lv_event_t* e) {
    OverlapFader* fader = static_cast<OverlapFader*>(lv_event_get_user_data(e));
    if(lv_event_get_target_obj(e) == fader->layout_parent) {
        fader->layout_parent = nullptr;
    }
}

lv_obj_t* overlap_fader_find_layout_parent(const lv_obj_t* target) {
    for(lv_obj_t* obj = lv_obj_get_parent(target); obj != nullptr; obj = lv_obj_get_parent(obj)) {
        if(lv_obj_get_style_layout(obj, LV_PART_MAIN) != LV_LAYOUT_NONE) {
            return obj;
        }
    }
    return nullptr;
}

void overlap_fader_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    OverlapFader* fader = reinterpret_cast<OverlapFader*>(obj);
    fader->target = nullptr;
    fader->layout_parent = nullptr;
    lv_obj_add_flag(obj, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
}

void overlap_fader_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    OverlapFader* fader = reinterpret_cast<OverlapFader*>(obj);
    overlap_fader_stop_waiting(fader);
    overlap_fader_forget_target(fader);
}

} // namespace

const lv_obj_class_t overlap_fader_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = overlap_fader_lvgl_constructor,
    .destructor_cb = overlap_fader_lvgl_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "overlap-fader",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(OverlapFader),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

OverlapFader* overlap_fader_alloc(Widget* parent) {
    zeli_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&overlap_fader_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<OverlapFader*>(obj);
}

void overlap_fader_free(OverlapFader* fader) {
    lv_obj_delete(&overlap_fader_checked(fader)->base.base);
}

Widget* overlap_fader_get_base(OverlapFader* fader) {
    return &overlap_fader_checked(fader)->base;
}

void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side) {
    overlap_fader_checked(fader);
    zeli_check(target);
    zeli_check(side < OverlapFaderSidesCount);
    overlap_fader_stop_waiting(fader);
    if(fader->target != &target->base) {
        overlap_fader_forget_target(fader);
        fader->target = &target->base;
        lv_obj_add_event_cb(fader->target, overlap_fader_target_deleted_callback, LV_EVENT_DELETE, fader);
    }

    const OverlapFaderSideConfiguration* config = &side_configurations[side];
    fader->alignment = config->alignment;
    lv_grad_dsc_t* grad = &fader->gradient_dscriptor;
    grad->dir = config->grad_dir;
    grad->stops_count = 2;
    grad->stops[0] = lv_gradient_stop_t{lv_color_black(), config->opa_start, 0};
    grad->stops[1] = lv_gradient_stop_t{lv_color_black(), config->opa_end, 255};
    // The background's gradient styles carry the descriptor's two stops.
    lv_obj_t* obj = &fader->base.base;
    lv_obj_set_style_bg_color(obj, grad->stops[0].color, LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(obj, grad->stops[1].color, LV_PART_MAIN);
    lv_obj_set_style_bg_main_opa(obj, grad->stops[0].opa, LV_PART_MAIN);
    lv_obj_set_style_bg_grad_opa(obj, grad->stops[1].opa, LV_PART_MAIN);
    lv_obj_set_style_bg_main_stop(obj, grad->stops[0].frac, LV_PART_MAIN);
    lv_obj_set_style_bg_grad_stop(obj, grad->stops[1].frac, LV_PART_MAIN);
    lv_obj_set_style_bg_grad_dir(obj, grad->dir, LV_PART_MAIN);
    overlap_fader_place(fader);

    lv_obj_t* layout_parent = overlap_fader_find_layout_parent(fader->target);
    if(layout_parent != nullptr) {
        fader->layout_parent = layout_parent;
        lv_obj_add_event_cb(layout_parent, overlap_fader_parent_layout_changed_callback,
                            LV_EVENT_LAYOUT_CHANGED, fader);
        lv_obj_add_event_cb(layout_parent, overlap_fader_layout_parent_deleted_callback, LV_EVENT_DELETE,
                            fader);
    }
}

void overlap_fader_realign(OverlapFader* fader) {
    overlap_fader_checked(fader);
    zeli_check(fader->target);
    overlap_fader_place(fader);
}
