#pragma once
// Displays: each is the root of its own objects — the bottom layer, its screens (one active), the top
// layer and the system layer, drawn in that order. The first display created is the default one, where
// objects created without a parent go.

#include "../core/lv_obj.h"
#include "../misc/lv_event.h"

typedef struct _lv_display_t lv_display_t;
typedef struct _lv_theme_t lv_theme_t;

// A display of `hor_res` x `ver_res` pixels with its layers and an empty active screen. The layers have
// no style (transparent); the active screen is the one object styled as a screen.
lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_set_default(lv_display_t* disp);
lv_display_t* lv_display_get_default(void);
// The displays in the order they were created: the first for null.
lv_display_t* lv_display_get_next(lv_display_t* disp);

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);

void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);

// The theme styles every object created on the display from now on. Setting it also applies it again to
// the active screen when that screen has no children yet (the screen made with the display).
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);

lv_event_dsc_t* lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter,
                                        void* user_data);
bool lv_display_remove_event_cb(lv_display_t* disp, lv_event_cb_t event_cb);
lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param);

// For null, the default display's.
lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
// Makes `scr` (a screen of its display) the active one, at once.
void lv_screen_load(lv_obj_t* scr);

lv_obj_t* lv_screen_active(void);
lv_obj_t* lv_layer_bottom(void);
lv_obj_t* lv_layer_top(void);
lv_obj_t* lv_layer_sys(void);

// The display a display event is about (its target).
lv_display_t* lv_event_get_display(lv_event_t* e);
