#pragma once
// The target of drawing: a layer is a window onto a display's pixel buffer. The display sets it up for
// each refresh; the object code narrows `_clip_area` to each object (children inside their parents).

#include "../misc/lv_area.h"
#include "../misc/lv_color.h"

// Only these colour formats are drawn into; a layer with any other format receives nothing.
//   RGB888: 3 bytes per pixel, stored blue, green, red (the order of lv_color_t).
//   L8:     1 byte per pixel, the grey level (lv_color_luminance of the colour).
typedef struct lv_layer_t {
    uint8_t* buf;                   // the pixel at (buf_area.x1, buf_area.y1)
    uint32_t stride;                // bytes from one row of `buf` to the next
    lv_color_format_t color_format; // LV_COLOR_FORMAT_RGB888 or LV_COLOR_FORMAT_L8
    lv_area_t buf_area;             // the display coordinates `buf` holds
    // What a draw may change, in display coordinates. Every draw writes only pixels inside both
    // `_clip_area` and `buf_area`; an area that misses either is not an error, it draws nothing.
    lv_area_t _clip_area;
    void* user_data;
} lv_layer_t;

// Describes a draw: which object and part asked for it (the library's base of every draw descriptor).
typedef struct {
    void* obj;
    uint32_t part;
    lv_layer_t* layer;
    void* user_data;
} lv_draw_dsc_base_t;
