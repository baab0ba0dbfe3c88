#pragma once
// Displays: each is the root of its own objects — the bottom layer, its screens (one active), the top
// layer and the system layer, drawn in that order. The first display created is the default one, where
// objects created without a parent go.

#include "../core/lv_obj.h"
#include "../misc/lv_color.h"
#include "../misc/lv_event.h"

typedef struct _lv_display_t lv_display_t;
typedef struct _lv_theme_t lv_theme_t;
typedef struct lv_timer_t lv_timer_t;

typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL = 0,
    LV_DISPLAY_RENDER_MODE_DIRECT = 1, // the only mode drawn: the buffer is the whole frame
    LV_DISPLAY_RENDER_MODE_FULL = 2,
} lv_display_render_mode_t;

// Sends the pixels of `area` (display coordinates) to the panel. In direct mode `px_map` is the whole
// frame buffer (its first pixel is the display's (0, 0)), not the area's first pixel. The callback calls
// lv_display_flush_ready when the panel has taken the pixels (from within the callback or later).
typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);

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

// Drawing. Every display has a refresh timer (LV_DEF_REFR_PERIOD ms, made by lv_display_create) that
// redraws its dirty areas: see lv_refr.h for the rules of a refresh.
#define LV_DEF_REFR_PERIOD 16
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
// RGB888 (3 bytes a pixel: blue, green, red; the default) or L8 (1 byte a pixel: the grey level). Other
// formats are kept but nothing is drawn for them.
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
// `buf1` of `buf_size` bytes is drawn into. Only DIRECT mode is drawn, into a buffer of at least
// hor_res * ver_res pixels; with another mode or a smaller buffer a refresh draws nothing and forgets its
// dirty areas (a warning is logged). A second buffer is not used: `buf2` is ignored.
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
// The panel has taken the pixels of the last flush: the next refresh may draw into the buffer again.
void lv_display_flush_ready(lv_display_t* disp);
// In the flush callback: whether this is the last area of the refresh.
bool lv_display_flush_is_last(lv_display_t* disp);
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);

// The display a display event is about (its target).
lv_display_t* lv_event_get_display(lv_event_t* e);
