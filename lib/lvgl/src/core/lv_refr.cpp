#include "lv_refr.h"

#include "../display/lv_display_private.h"
#include "../misc/lv_log.h"
#include "../misc/lv_timer.h"
#include "lv_obj_draw.h"
#include "lv_obj_pos.h"

namespace {

void join(lv_area_t* into, const lv_area_t* a) {
    into->x1 = a->x1 < into->x1 ? a->x1 : into->x1;
    into->y1 = a->y1 < into->y1 ? a->y1 : into->y1;
    into->x2 = a->x2 > into->x2 ? a->x2 : into->x2;
    into->y2 = a->y2 > into->y2 ? a->y2 : into->y2;
}

// Overlapping areas become their bounding box, until no two overlap (a box may reach a third area).
void join_overlapping(lv_area_t* areas, uint32_t* cnt) {
    bool joined = true;
    while(joined) {
        joined = false;
        for(uint32_t i = 0; i < *cnt && !joined; i++) {
            for(uint32_t j = i + 1; j < *cnt && !joined; j++) {
                lv_area_t common;
                if(lv_area_intersect(&common, &areas[i], &areas[j])) {
                    join(&areas[i], &areas[j]);
                    for(uint32_t k = j; k + 1 < *cnt; k++) {
                        areas[k] = areas[k + 1];
                    }
                    (*cnt)--;
                    joined = true;
                }
            }
        }
    }
}

bool can_draw(lv_display_t* disp) {
    if(disp->flush_cb == nullptr || disp->buf == nullptr) {
        return false;
    }
    if(disp->render_mode != LV_DISPLAY_RENDER_MODE_DIRECT) {
        LV_LOG_WARN("only the direct render mode is drawn");
        return false;
    }
    if(disp->color_format != LV_COLOR_FORMAT_RGB888 && disp->color_format != LV_COLOR_FORMAT_L8) {
        LV_LOG_WARN("colour format %d is not drawn", (int)disp->color_format);
        return false;
    }
    const uint32_t need =
        (uint32_t)disp->hor_res * (uint32_t)disp->ver_res * lv_color_format_get_size(disp->color_format);
    if(disp->buf_size < need) {
        LV_LOG_WARN("the draw buffer is smaller than the frame");
        return false;
    }
    return true;
}

void draw_area(lv_display_t* disp, const lv_area_t* area) {
    lv_layer_t layer = {};
    layer.buf = disp->buf;
    layer.color_format = disp->color_format;
    layer.stride = (uint32_t)disp->hor_res * lv_color_format_get_size(disp->color_format);
    lv_area_set(&layer.buf_area, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    const uint32_t px = lv_color_format_get_size(disp->color_format);
    for(int32_t y = area->y1; y <= area->y2; y++) {
        uint8_t* row = disp->buf + (uint32_t)y * layer.stride + (uint32_t)area->x1 * px;
        const uint32_t n = (uint32_t)lv_area_get_width(area) * px;
        for(uint32_t i = 0; i < n; i++) {
            row[i] = 0;
        }
    }
    lv_obj_t* roots[] = {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer};
    for(lv_obj_t* root : roots) {
        if(root != nullptr) {
            lv_obj_redraw(&layer, root, area);
        }
    }
}

void refresh(lv_display_t* disp) {
    if(disp->flushing) {
        return;
    }
    lv_obj_t* roots[] = {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer};
    for(lv_obj_t* root : roots) {
        if(root != nullptr) {
            lv_obj_update_layout(root);
        }
    }
    if(disp->inv_cnt == 0) {
        return;
    }
    lv_area_t areas[LV_INV_BUF_SIZE];
    uint32_t cnt = disp->inv_cnt;
    for(uint32_t i = 0; i < cnt; i++) {
        areas[i] = disp->inv_areas[i];
    }
    disp->inv_cnt = 0;
    if(!can_draw(disp)) {
        return;
    }
    join_overlapping(areas, &cnt);
    for(uint32_t i = 0; i < cnt; i++) {
        draw_area(disp, &areas[i]);
    }
    for(uint32_t i = 0; i < cnt; i++) {
        disp->flushing = true;
        disp->flushing_last = i + 1 == cnt;
        disp->flush_cb(disp, &areas[i], disp->buf);
    }
}

} // namespace

void lv_refr_now(lv_display_t* disp) {
    if(disp != nullptr) {
        refresh(disp);
        return;
    }
    for(lv_display_t* d = lv_display_get_next(nullptr); d != nullptr; d = lv_display_get_next(d)) {
        refresh(d);
    }
}

void lv_inv_area(lv_display_t* disp, const lv_area_t* area) {
    if(disp == nullptr) {
        return;
    }
    lv_area_t screen;
    lv_area_set(&screen, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    lv_area_t a;
    if(area == nullptr) {
        a = screen;
    } else if(!lv_area_intersect(&a, area, &screen)) {
        return;
    }
    for(uint32_t i = 0; i < disp->inv_cnt; i++) {
        if(lv_area_is_in(&a, &disp->inv_areas[i])) {
            return;
        }
    }
    if(disp->inv_cnt == LV_INV_BUF_SIZE) {
        for(uint32_t i = 0; i < disp->inv_cnt; i++) {
            join(&a, &disp->inv_areas[i]);
        }
        disp->inv_cnt = 0;
    }
    disp->inv_areas[disp->inv_cnt++] = a;
}

void lv_display_refr_timer_cb(lv_timer_t* timer) {
    refresh((lv_display_t*)lv_timer_get_user_data(timer));
}
