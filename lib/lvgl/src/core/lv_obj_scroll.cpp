#include "lv_obj_scroll.h"

#include "lv_obj_draw.h"
#include "lv_obj_event.h"
#include "lv_obj_pos.h"
#include "lv_obj_private.h"
#include "lv_obj_style.h"

namespace {

void move_tree(lv_obj_t* obj, int32_t dx, int32_t dy) {
    obj->coords.x1 += dx;
    obj->coords.x2 += dx;
    obj->coords.y1 += dy;
    obj->coords.y2 += dy;
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        move_tree(obj->children[i], dx, dy);
    }
}

lv_result_t scroll_raw(lv_obj_t* obj, int32_t dx, int32_t dy) {
    obj->scroll.x -= dx;
    obj->scroll.y -= dy;
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if(!lv_obj_has_flag(c, LV_OBJ_FLAG_FLOATING)) {
            move_tree(c, dx, dy);
        }
    }
    lv_obj_invalidate(obj);
    return lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
}

// The farthest reach of the content past the content area's far edge on one axis (see the header).
int32_t reach_past_end(const lv_obj_t* obj, bool vertical) {
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    const int32_t edge = vertical ? content.y2 : content.x2;
    const int32_t size = vertical ? lv_area_get_height(&content) : lv_area_get_width(&content);
    const int32_t scrolled = vertical ? obj->scroll.y : obj->scroll.x;
    const int32_t self = vertical ? lv_obj_get_self_height(obj) : lv_obj_get_self_width(obj);
    int32_t reach = self - size - scrolled;
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        const lv_obj_t* c = obj->children[i];
        if(lv_obj_has_flag_any(c, (lv_obj_flag_t)(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))) {
            continue;
        }
        const int32_t end = vertical ? c->coords.y2 + lv_obj_get_style_margin_bottom(c, LV_PART_MAIN)
                                     : c->coords.x2 + lv_obj_get_style_margin_right(c, LV_PART_MAIN);
        reach = end - edge > reach ? end - edge : reach;
    }
    return reach;
}

// `d` limited by what can be scrolled towards the start (`before`) and the end (`after`).
int32_t bounded(int32_t d, int32_t before, int32_t after) {
    if(d > 0) {
        const int32_t limit = before > 0 ? before : 0;
        return d < limit ? d : limit;
    }
    const int32_t limit = after > 0 ? after : 0;
    return d > -limit ? d : -limit;
}

// `pos` within 0 and the content's end, for an axis scrolled to `now` with `after` left to scroll.
int32_t clamp_target(int32_t pos, int32_t now, int32_t after) {
    const int32_t end = now + after > 0 ? now + after : 0;
    pos = pos > end ? end : pos;
    return pos < 0 ? 0 : pos;
}

} // namespace

void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    LV_UNUSED(anim_en);
    if((dx == 0 && dy == 0) || !lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) {
        return;
    }
    if(lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr) != LV_RESULT_OK) {
        return;
    }
    if(scroll_raw(obj, dx, dy) != LV_RESULT_OK) {
        return;
    }
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) {
        return;
    }
    lv_obj_update_layout(obj);
    dx = bounded(dx, lv_obj_get_scroll_left(obj), lv_obj_get_scroll_right(obj));
    dy = bounded(dy, lv_obj_get_scroll_top(obj), lv_obj_get_scroll_bottom(obj));
    lv_obj_scroll_by(obj, dx, dy, anim_en);
}

void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en) {
    if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) {
        return;
    }
    lv_obj_update_layout(obj);
    x = clamp_target(x, obj->scroll.x, lv_obj_get_scroll_right(obj));
    y = clamp_target(y, obj->scroll.y, lv_obj_get_scroll_bottom(obj));
    lv_obj_scroll_by(obj, obj->scroll.x - x, obj->scroll.y - y, anim_en);
}

void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en) {
    lv_obj_scroll_to(obj, x, obj->scroll.y, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_to(obj, obj->scroll.x, y, anim_en);
}

int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) {
    return obj->scroll.x;
}

int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) {
    return obj->scroll.y;
}

int32_t lv_obj_get_scroll_top(const lv_obj_t* obj) {
    return obj->scroll.y;
}

int32_t lv_obj_get_scroll_bottom(const lv_obj_t* obj) {
    return reach_past_end(obj, true);
}

int32_t lv_obj_get_scroll_left(const lv_obj_t* obj) {
    return obj->scroll.x;
}

int32_t lv_obj_get_scroll_right(const lv_obj_t* obj) {
    return reach_past_end(obj, false);
}
