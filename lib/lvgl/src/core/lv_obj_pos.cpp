#include "lv_obj_pos.h"
#include "lv_obj_draw.h"

#include "../display/lv_display_private.h"
#include "../layouts/lv_layout.h"
#include "lv_obj_event.h"
#include "lv_obj_private.h"
#include "lv_obj_style.h"
#include "lv_obj_tree.h"

namespace {

// A pass that keeps finding new changes (a handler of SIZE_CHANGED that resizes something) stops after
// this many rounds; the next refresh continues.
constexpr int MAX_LAYOUT_ROUNDS = 8;

const lv_layout_engine_t* engines[LV_LAYOUT_MAX] = {};

struct Axis {
    lv_style_prop_t size, min, max, pos, pad_start, pad_end;
};
constexpr Axis HOR = {LV_STYLE_WIDTH, LV_STYLE_MIN_WIDTH, LV_STYLE_MAX_WIDTH,
                      LV_STYLE_X,     LV_STYLE_PAD_LEFT,  LV_STYLE_PAD_RIGHT};
constexpr Axis VER = {LV_STYLE_HEIGHT, LV_STYLE_MIN_HEIGHT, LV_STYLE_MAX_HEIGHT,
                      LV_STYLE_Y,      LV_STYLE_PAD_TOP,    LV_STYLE_PAD_BOTTOM};

int32_t style_num(const lv_obj_t* obj, lv_style_prop_t prop) {
    return lv_obj_get_style_prop(obj, LV_PART_MAIN, prop).num;
}

int32_t pads(const lv_obj_t* obj, const Axis& a) {
    return style_num(obj, a.pad_start) + style_num(obj, a.pad_end);
}

// `value` (plain or a percentage) against `base`; `unknown` when it is a percentage without a base.
int32_t resolve(int32_t value, int32_t base, bool base_known, int32_t unknown) {
    if(LV_COORD_IS_PCT(value)) {
        return base_known ? (base < 0 ? 0 : base) * LV_COORD_GET_PCT(value) / 100 : unknown;
    }
    return value;
}

const lv_layout_engine_t* engine_of(const lv_obj_t* obj) {
    const int32_t layout = style_num(obj, LV_STYLE_LAYOUT);
    return layout > 0 && layout < LV_LAYOUT_MAX ? engines[layout] : nullptr;
}

bool is_left_aligned(lv_align_t align) {
    return align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_BOTTOM_LEFT ||
           align == LV_ALIGN_LEFT_MID;
}

bool is_top_aligned(lv_align_t align) {
    return align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_TOP_MID ||
           align == LV_ALIGN_TOP_RIGHT;
}

// The own content size, for a width already decided when the height is asked for: the width is put in
// the coordinates for the handlers (a wrapping text measures against it) and taken back afterwards.
lv_point_t self_size(lv_obj_t* obj, int32_t width) {
    const lv_area_t saved = obj->coords;
    if(width >= 0) {
        obj->coords.x2 = obj->coords.x1 + width - 1;
    }
    lv_point_t p = {0, 0};
    lv_obj_send_event(obj, LV_EVENT_GET_SELF_SIZE, &p);
    obj->coords = saved;
    return p;
}

int32_t measure_width(lv_obj_t* obj, int32_t parent_cw, bool known);
int32_t measure_height(lv_obj_t* obj, int32_t parent_ch, bool known, int32_t own_w);

int32_t content_width(lv_obj_t* obj) {
    int32_t extent = 0;
    if(const lv_layout_engine_t* e = engine_of(obj); e != nullptr && e->content_size_cb != nullptr) {
        lv_point_t size = {0, 0};
        e->content_size_cb(obj, &size, e->user_data);
        extent = size.x;
    }
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if(lv_obj_has_flag_any(c, (lv_obj_flag_t)(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) ||
           LV_COORD_IS_PCT(style_num(c, LV_STYLE_WIDTH)) || lv_obj_is_layout_positioned(c)) {
            continue;
        }
        const int32_t w = measure_width(c, 0, false);
        const auto align = (lv_align_t)style_num(c, LV_STYLE_ALIGN);
        const int32_t right = is_left_aligned(align) ? resolve(style_num(c, LV_STYLE_X), 0, false, 0) + w : w;
        extent = right > extent ? right : extent;
    }
    const int32_t self = self_size(obj, -1).x;
    return (self > extent ? self : extent) + pads(obj, HOR);
}

int32_t content_height(lv_obj_t* obj, int32_t own_w) {
    const int32_t cw = own_w - pads(obj, HOR);
    int32_t extent = 0;
    if(const lv_layout_engine_t* e = engine_of(obj); e != nullptr && e->content_size_cb != nullptr) {
        const lv_area_t saved = obj->coords;
        obj->coords.x2 = obj->coords.x1 + own_w - 1;
        lv_point_t size = {0, 0};
        e->content_size_cb(obj, &size, e->user_data);
        obj->coords = saved;
        extent = size.y;
    }
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if(lv_obj_has_flag_any(c, (lv_obj_flag_t)(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) ||
           LV_COORD_IS_PCT(style_num(c, LV_STYLE_HEIGHT)) || lv_obj_is_layout_positioned(c)) {
            continue;
        }
        const int32_t w = measure_width(c, cw, true);
        const int32_t h = measure_height(c, 0, false, w);
        const auto align = (lv_align_t)style_num(c, LV_STYLE_ALIGN);
        const int32_t bottom = is_top_aligned(align) ? resolve(style_num(c, LV_STYLE_Y), 0, false, 0) + h : h;
        extent = bottom > extent ? bottom : extent;
    }
    const int32_t self = self_size(obj, own_w).y;
    return (self > extent ? self : extent) + pads(obj, VER);
}

int32_t bound(const lv_obj_t* obj, const Axis& a, int32_t size, int32_t base, bool known) {
    const int32_t max = resolve(style_num(obj, a.max), base, known, LV_COORD_MAX);
    const int32_t min = resolve(style_num(obj, a.min), base, known, 0);
    size = size > max ? max : size;
    return size < min ? min : size;
}

int32_t measure_width(lv_obj_t* obj, int32_t parent_cw, bool known) {
    const int32_t style = style_num(obj, LV_STYLE_WIDTH);
    const int32_t w = style == LV_SIZE_CONTENT ? content_width(obj) : resolve(style, parent_cw, known, 0);
    return bound(obj, HOR, w, parent_cw, known);
}

int32_t measure_height(lv_obj_t* obj, int32_t parent_ch, bool known, int32_t own_w) {
    const int32_t style = style_num(obj, LV_STYLE_HEIGHT);
    const int32_t h =
        style == LV_SIZE_CONTENT ? content_height(obj, own_w) : resolve(style, parent_ch, known, 0);
    return bound(obj, VER, h, parent_ch, known);
}

// How far the parent's scroll moves `obj` (FLOATING children do not scroll).
lv_point_t scroll_of(const lv_obj_t* obj) {
    if(obj->parent == nullptr || lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING)) {
        return {0, 0};
    }
    return obj->parent->scroll;
}

void place(lv_obj_t* obj, int32_t x1, int32_t y1, int32_t w, int32_t h) {
    const lv_area_t old = obj->coords;
    lv_area_set(&obj->coords, x1, y1, x1 + w - 1, y1 + h - 1);
    if(old.x1 != obj->coords.x1 || old.y1 != obj->coords.y1 || old.x2 != obj->coords.x2 ||
       old.y2 != obj->coords.y2) {
        lv_obj_invalidate_box(obj, &old);
        lv_obj_invalidate(obj);
    }
    if(lv_area_get_width(&old) != w || lv_area_get_height(&old) != h) {
        lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, (void*)&old);
    }
}

// The top-left corner of a box of w x h aligned by `align` (an inner alignment) in a box at (x, y) of
// bw x bh.
lv_point_t align_in(lv_align_t align, int32_t x, int32_t y, int32_t bw, int32_t bh, int32_t w, int32_t h) {
    const int32_t mid_x = x + (bw - w) / 2, right = x + bw - w;
    const int32_t mid_y = y + (bh - h) / 2, bottom = y + bh - h;
    switch(align) {
        case LV_ALIGN_TOP_MID:
            return {mid_x, y};
        case LV_ALIGN_TOP_RIGHT:
            return {right, y};
        case LV_ALIGN_BOTTOM_LEFT:
            return {x, bottom};
        case LV_ALIGN_BOTTOM_MID:
            return {mid_x, bottom};
        case LV_ALIGN_BOTTOM_RIGHT:
            return {right, bottom};
        case LV_ALIGN_LEFT_MID:
            return {x, mid_y};
        case LV_ALIGN_RIGHT_MID:
            return {right, mid_y};
        case LV_ALIGN_CENTER:
            return {mid_x, mid_y};
        default:
            return {x, y}; // the default, top left, and the outer alignments (those only for lv_obj_align_to)
    }
}

lv_point_t align_out(lv_align_t align, const lv_area_t* b, int32_t w, int32_t h) {
    const int32_t bw = lv_area_get_width(b), bh = lv_area_get_height(b);
    const int32_t mid_x = b->x1 + (bw - w) / 2, mid_y = b->y1 + (bh - h) / 2;
    switch(align) {
        case LV_ALIGN_OUT_TOP_LEFT:
            return {b->x1, b->y1 - h};
        case LV_ALIGN_OUT_TOP_MID:
            return {mid_x, b->y1 - h};
        case LV_ALIGN_OUT_TOP_RIGHT:
            return {b->x2 + 1 - w, b->y1 - h};
        case LV_ALIGN_OUT_BOTTOM_LEFT:
            return {b->x1, b->y2 + 1};
        case LV_ALIGN_OUT_BOTTOM_MID:
            return {mid_x, b->y2 + 1};
        case LV_ALIGN_OUT_BOTTOM_RIGHT:
            return {b->x2 + 1 - w, b->y2 + 1};
        case LV_ALIGN_OUT_LEFT_TOP:
            return {b->x1 - w, b->y1};
        case LV_ALIGN_OUT_LEFT_MID:
            return {b->x1 - w, mid_y};
        case LV_ALIGN_OUT_LEFT_BOTTOM:
            return {b->x1 - w, b->y2 + 1 - h};
        case LV_ALIGN_OUT_RIGHT_TOP:
            return {b->x2 + 1, b->y1};
        case LV_ALIGN_OUT_RIGHT_MID:
            return {b->x2 + 1, mid_y};
        case LV_ALIGN_OUT_RIGHT_BOTTOM:
            return {b->x2 + 1, b->y2 + 1 - h};
        default:
            return align_in(align, b->x1, b->y1, bw, bh, w, h);
    }
}

void layout_children(lv_obj_t* obj) {
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    const int32_t cw = lv_area_get_width(&content), ch = lv_area_get_height(&content);
    const lv_layout_engine_t* engine = engine_of(obj);
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if(engine != nullptr && lv_obj_is_layout_positioned(c)) {
            continue;
        }
        const int32_t w = measure_width(c, cw, true);
        const int32_t h = measure_height(c, ch, true, w);
        const int32_t x = resolve(style_num(c, LV_STYLE_X), cw, true, 0);
        const int32_t y = resolve(style_num(c, LV_STYLE_Y), ch, true, 0);
        const auto align = (lv_align_t)style_num(c, LV_STYLE_ALIGN);
        const lv_point_t at = align_in(align, content.x1, content.y1, cw, ch, w, h);
        const lv_point_t s = scroll_of(c);
        place(c, at.x + x - s.x, at.y + y - s.y, w, h);
    }
    if(engine != nullptr && engine->update_cb != nullptr) {
        engine->update_cb(obj, engine->user_data);
        lv_obj_send_event(obj, LV_EVENT_LAYOUT_CHANGED, nullptr);
    }
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        layout_children(obj->children[i]);
    }
}

void set_num(lv_obj_t* obj, lv_style_prop_t prop, int32_t value) {
    lv_style_value_t v;
    v.num = value;
    lv_obj_set_local_style_prop(obj, prop, v, LV_PART_MAIN);
}

} // namespace

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}

void lv_obj_set_x(lv_obj_t* obj, int32_t x) {
    set_num(obj, LV_STYLE_X, x);
}

void lv_obj_set_y(lv_obj_t* obj, int32_t y) {
    set_num(obj, LV_STYLE_Y, y);
}

void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

void lv_obj_set_width(lv_obj_t* obj, int32_t w) {
    set_num(obj, LV_STYLE_WIDTH, w);
}

void lv_obj_set_height(lv_obj_t* obj, int32_t h) {
    set_num(obj, LV_STYLE_HEIGHT, h);
}

void lv_obj_set_content_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_width(obj, w + pads(obj, HOR));
}

void lv_obj_set_content_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_height(obj, h + pads(obj, VER));
}

void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) {
    set_num(obj, LV_STYLE_LAYOUT, (int32_t)layout);
}

void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) {
    set_num(obj, LV_STYLE_ALIGN, align);
}

void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_align(obj, align);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

void lv_obj_center(lv_obj_t* obj) {
    lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0);
}

void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_update_layout(obj);
    lv_obj_t* parent = obj->parent;
    if(base == nullptr) {
        base = parent;
    }
    if(base == nullptr || parent == nullptr) {
        return;
    }
    lv_obj_update_layout(base);
    lv_area_t box = base->coords;
    if(base == parent) {
        lv_obj_get_content_coords(parent, &box);
    }
    const lv_point_t at = align_out(align, &box, lv_obj_get_width(obj), lv_obj_get_height(obj));
    lv_area_t content;
    lv_obj_get_content_coords(parent, &content);
    const lv_point_t s = scroll_of(obj);
    set_num(obj, LV_STYLE_ALIGN, LV_ALIGN_DEFAULT);
    lv_obj_set_pos(obj, at.x + x_ofs - content.x1 + s.x, at.y + y_ofs - content.y1 + s.y);
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) {
    *coords = obj->coords;
}

int32_t lv_obj_get_x(const lv_obj_t* obj) {
    if(obj->parent == nullptr) {
        return obj->coords.x1;
    }
    return obj->coords.x1 - obj->parent->coords.x1 - style_num(obj->parent, LV_STYLE_PAD_LEFT) +
           scroll_of(obj).x;
}

int32_t lv_obj_get_y(const lv_obj_t* obj) {
    if(obj->parent == nullptr) {
        return obj->coords.y1;
    }
    return obj->coords.y1 - obj->parent->coords.y1 - style_num(obj->parent, LV_STYLE_PAD_TOP) +
           scroll_of(obj).y;
}

int32_t lv_obj_get_x2(const lv_obj_t* obj) {
    return lv_obj_get_x(obj) + lv_obj_get_width(obj);
}

int32_t lv_obj_get_y2(const lv_obj_t* obj) {
    return lv_obj_get_y(obj) + lv_obj_get_height(obj);
}

int32_t lv_obj_get_width(const lv_obj_t* obj) {
    return lv_area_get_width(&obj->coords);
}

int32_t lv_obj_get_height(const lv_obj_t* obj) {
    return lv_area_get_height(&obj->coords);
}

int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    return lv_obj_get_width(obj) - pads(obj, HOR);
}

int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    return lv_obj_get_height(obj) - pads(obj, VER);
}

void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area) {
    *area = obj->coords;
    area->x1 += style_num(obj, LV_STYLE_PAD_LEFT);
    area->x2 -= style_num(obj, LV_STYLE_PAD_RIGHT);
    area->y1 += style_num(obj, LV_STYLE_PAD_TOP);
    area->y2 -= style_num(obj, LV_STYLE_PAD_BOTTOM);
}

int32_t lv_obj_get_self_width(const lv_obj_t* obj) {
    return self_size((lv_obj_t*)obj, -1).x;
}

int32_t lv_obj_get_self_height(const lv_obj_t* obj) {
    return self_size((lv_obj_t*)obj, -1).y;
}

bool lv_obj_refresh_self_size(lv_obj_t* obj) {
    if(style_num(obj, LV_STYLE_WIDTH) != LV_SIZE_CONTENT &&
       style_num(obj, LV_STYLE_HEIGHT) != LV_SIZE_CONTENT) {
        return false;
    }
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}

void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    lv_obj_get_screen(obj)->layout_inv = 1;
}

void lv_obj_update_layout(const lv_obj_t* obj) {
    lv_obj_t* root = lv_obj_get_screen(obj);
    for(int round = 0; round < MAX_LAYOUT_ROUNDS && root->layout_inv; round++) {
        root->layout_inv = 0;
        // A root covers its display.
        const lv_display_t* disp = root->display;
        place(root, 0, 0, disp->hor_res, disp->ver_res);
        layout_children(root);
    }
}

bool lv_obj_is_layout_positioned(const lv_obj_t* obj) {
    if(obj->parent == nullptr || engine_of(obj->parent) == nullptr) {
        return false;
    }
    return !lv_obj_has_flag_any(
        obj, (lv_obj_flag_t)(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING));
}

void lv_layout_set_engine(uint32_t layout, const lv_layout_engine_t* engine) {
    if(layout > 0 && layout < LV_LAYOUT_MAX) {
        engines[layout] = engine;
    }
}

const lv_layout_engine_t* lv_layout_get_engine(uint32_t layout) {
    return layout > 0 && layout < LV_LAYOUT_MAX ? engines[layout] : nullptr;
}

void lv_layout_get_child_size(lv_obj_t* child, lv_point_t* size) {
    lv_obj_t* parent = child->parent;
    const int32_t cw = lv_obj_get_content_width(parent), ch = lv_obj_get_content_height(parent);
    size->x = measure_width(child, cw, true);
    size->y = measure_height(child, ch, true, size->x);
}

void lv_layout_place_child(lv_obj_t* child, int32_t x, int32_t y, int32_t w, int32_t h) {
    lv_area_t content;
    lv_obj_get_content_coords(child->parent, &content);
    const lv_point_t s = scroll_of(child);
    place(child, content.x1 + x - s.x, content.y1 + y - s.y, w, h);
}
