#pragma once
// The display's record. The refresh and flush add their fields here.

#include "../misc/lv_event.h"
#include "lv_display.h"

// Dirty areas a display keeps between refreshes (see lv_refr.h for how they join).
#define LV_INV_BUF_SIZE 8

struct _lv_display_t {
    lv_display_t* next;
    int32_t hor_res;
    int32_t ver_res;
    lv_obj_t** screens; // every root object of the display: layers and screens, in creation order
    uint32_t screen_cnt;
    lv_obj_t* act_scr;
    lv_obj_t* bottom_layer;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_theme_t* theme;
    void* user_data;
    lv_event_list_t event_list;

    // Drawing and flushing (lv_refr.cpp)
    lv_display_flush_cb_t flush_cb;
    uint8_t* buf;
    uint32_t buf_size;
    lv_color_format_t color_format;
    lv_display_render_mode_t render_mode;
    lv_timer_t* refr_timer;
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint32_t inv_cnt;
    bool flushing;      // a flush was started and lv_display_flush_ready has not been called since
    bool flushing_last; // the area being flushed is the refresh's last
};

// Used by the object core: a root object joins or leaves its display.
bool lv_display_add_screen(lv_display_t* disp, lv_obj_t* scr);
void lv_display_remove_screen(lv_display_t* disp, lv_obj_t* scr);
