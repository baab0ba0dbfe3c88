#pragma once
// The canvas widget ("canvas", built on the image widget): shows a pixel buffer of the caller's. The
// buffer is not copied: the canvas describes it with an image descriptor of its own, so pixels written
// into the buffer show after lv_obj_invalidate on the canvas. The image widget's rules hold (size,
// placement, image styles).

#include "../image/lv_image.h"

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t* lv_canvas_create(lv_obj_t* parent);

// Shows `buf`, `w` x `h` pixels of `cf` in packed rows (stride: the row's bytes). Formats: ARGB8888,
// RGB888 (bytes blue, green, red), L8, AL88 and A8 (drawn in the image recolour). An indexed format is
// refused (a canvas has no palette here), as is any other format, a null buffer or a size outside 1 to
// LV_IMAGE_MAX_SIZE: a warning, and the canvas is left without a buffer (size 0 x 0). A new buffer or
// size redraws the canvas and, when it is sized by its content, lays it out again.
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf);

// The buffer last given, or null. An image source set on the canvas with lv_image_set_src shows instead of
// the buffer until lv_canvas_set_buffer is called again.
void* lv_canvas_get_buf(lv_obj_t* obj);
// The canvas's descriptor of its buffer (its header is zero without a buffer).
const lv_image_dsc_t* lv_canvas_get_image(lv_obj_t* obj);
