#include "lv_obj_draw.h"

#include "../display/lv_display_private.h"
#include "../draw/sw/lv_draw_sw_blend.h"
#include "lv_obj_event.h"
#include "lv_obj_private.h"
#include "lv_obj_style.h"
#include "lv_obj_tree.h"
#include "lv_refr.h"

namespace {

uint8_t frac(int32_t stop) {
    return (uint8_t)(stop < 0 ? 0 : (stop > 255 ? 255 : stop));
}

int32_t outline_reach(int32_t width, int32_t pad) {
    const int32_t reach = width + pad;
    return width > 0 && reach > 0 ? reach : 0;
}

void grow(lv_area_t* a, int32_t by) {
    a->x1 -= by;
    a->y1 -= by;
    a->x2 += by;
    a->y2 += by;
}

// Shown: on the active screen or a layer, with neither the object nor an ancestor HIDDEN.
bool is_shown(const lv_obj_t* obj) {
    const lv_obj_t* o = obj;
    while(o->parent != nullptr) {
        if((o->flags & LV_OBJ_FLAG_HIDDEN) != 0) {
            return false;
        }
        o = o->parent;
    }
    const lv_display_t* disp = o->display;
    if(disp == nullptr || (o->flags & LV_OBJ_FLAG_HIDDEN) != 0) {
        return false;
    }
    return o == disp->act_scr || o == disp->bottom_layer || o == disp->top_layer || o == disp->sys_layer;
}

// `a` narrowed to every ancestor's coordinates; false when nothing is left.
bool clip_to_ancestors(const lv_obj_t* obj, lv_area_t* a) {
    for(const lv_obj_t* p = obj->parent; p != nullptr; p = p->parent) {
        if(!lv_area_intersect(a, a, &p->coords)) {
            return false;
        }
    }
    return true;
}

} // namespace

lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part) {
    lv_opa_t opa = lv_obj_get_style_opa(obj, part);
    for(const lv_obj_t* p = obj->parent; p != nullptr; p = p->parent) {
        opa = lv_draw_sw_opa_mix(opa, lv_obj_get_style_opa(p, LV_PART_MAIN));
    }
    return opa;
}

void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc) {
    lv_draw_rect_dsc_init(dsc);
    dsc->base.obj = obj;
    dsc->base.part = part;
    dsc->radius = lv_obj_get_style_radius(obj, part);
    dsc->opa = lv_obj_get_style_opa_recursive(obj, part);
    dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
    dsc->bg_opa = lv_obj_get_style_bg_opa(obj, part);
    dsc->bg_grad.dir = lv_obj_get_style_bg_grad_dir(obj, part);
    dsc->bg_grad.stops_count = 2;
    dsc->bg_grad.stops[0].color = dsc->bg_color;
    dsc->bg_grad.stops[0].opa = lv_obj_get_style_bg_main_opa(obj, part);
    dsc->bg_grad.stops[0].frac = frac(lv_obj_get_style_bg_main_stop(obj, part));
    dsc->bg_grad.stops[1].color = lv_obj_get_style_bg_grad_color(obj, part);
    dsc->bg_grad.stops[1].opa = lv_obj_get_style_bg_grad_opa(obj, part);
    dsc->bg_grad.stops[1].frac = frac(lv_obj_get_style_bg_grad_stop(obj, part));
    dsc->outline_width = lv_obj_get_style_outline_width(obj, part);
    dsc->outline_color = lv_obj_get_style_outline_color(obj, part);
    dsc->outline_opa = lv_obj_get_style_outline_opa(obj, part);
    dsc->outline_pad = lv_obj_get_style_outline_pad(obj, part);
}

lv_layer_t* lv_event_get_layer(lv_event_t* e) {
    return (lv_layer_t*)lv_event_get_param(e);
}

void lv_obj_invalidate_box(const lv_obj_t* obj, const lv_area_t* coords) {
    if(!is_shown(obj)) {
        return;
    }
    lv_area_t a = *coords;
    grow(&a, obj->ext_draw_size);
    if(clip_to_ancestors(obj, &a)) {
        lv_inv_area(lv_obj_get_display(obj), &a);
    }
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    lv_obj_invalidate_box(obj, &obj->coords);
}

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    if(!is_shown(obj)) {
        return;
    }
    lv_area_t box = obj->coords;
    grow(&box, obj->ext_draw_size);
    lv_area_t a;
    if(lv_area_intersect(&a, area, &box) && clip_to_ancestors(obj, &a)) {
        lv_inv_area(lv_obj_get_display(obj), &a);
    }
}

void lv_obj_refresh_ext_draw_size(lv_obj_t* obj) {
    const int32_t now = outline_reach(lv_obj_get_style_outline_width(obj, LV_PART_MAIN),
                                      lv_obj_get_style_outline_pad(obj, LV_PART_MAIN));
    // The larger reach is invalidated: a shrinking outline's old pixels are redrawn too.
    if(now > obj->ext_draw_size) {
        obj->ext_draw_size = now;
    }
    lv_obj_invalidate(obj);
    obj->ext_draw_size = now;
}

void lv_obj_redraw(lv_layer_t* layer, lv_obj_t* obj, const lv_area_t* clip) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) {
        return;
    }
    lv_draw_rect_dsc_t dsc;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
    lv_area_t box = obj->coords;
    grow(&box, outline_reach(dsc.outline_width, dsc.outline_pad));
    lv_area_t own;
    if(!lv_area_intersect(&own, clip, &box)) {
        return;
    }
    layer->_clip_area = own;
    dsc.base.layer = layer;
    lv_draw_rect(layer, &dsc, &obj->coords);
    lv_area_t inner;
    if(!lv_area_intersect(&inner, clip, &obj->coords)) {
        return;
    }
    layer->_clip_area = inner;
    if(lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer) != LV_RESULT_OK) {
        return;
    }
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_redraw(layer, obj->children[i], &inner);
    }
    layer->_clip_area = inner;
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
}
