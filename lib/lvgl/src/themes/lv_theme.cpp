#include "lv_theme.h"

#include "../core/lv_obj_private.h"
#include "../core/lv_obj_style.h"
#include "../core/lv_obj_tree.h"
#include "../display/lv_display.h"

namespace {

void apply_chain(lv_theme_t* th, lv_obj_t* obj) {
    if(th->parent != nullptr) {
        apply_chain(th->parent, obj);
    }
    if(th->apply_cb != nullptr) {
        th->apply_cb(th, obj);
    }
}

void apply_tree(lv_theme_t* th, lv_obj_t* obj) {
    apply_chain(th, obj);
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        apply_tree(th, obj->children[i]);
    }
}

} // namespace

lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    lv_display_t* disp = obj != nullptr ? lv_obj_get_display(obj) : lv_display_get_default();
    return lv_display_get_theme(disp);
}

void lv_theme_apply(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    if(th == nullptr) {
        return;
    }
    lv_obj_remove_style_all(obj);
    apply_tree(th, obj);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

void lv_theme_set_parent(lv_theme_t* th, lv_theme_t* parent) {
    th->parent = parent;
}

void lv_theme_set_apply_cb(lv_theme_t* th, lv_theme_apply_cb_t apply_cb) {
    th->apply_cb = apply_cb;
}

const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->font_small : nullptr;
}

const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->font_normal : nullptr;
}

const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->font_large : nullptr;
}
