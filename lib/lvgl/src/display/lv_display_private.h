#pragma once
// The display's record. The refresh and flush add their fields here.

#include "../misc/lv_event.h"
#include "lv_display.h"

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
};

// Used by the object core: a root object joins or leaves its display.
bool lv_display_add_screen(lv_display_t* disp, lv_obj_t* scr);
void lv_display_remove_screen(lv_display_t* disp, lv_obj_t* scr);
