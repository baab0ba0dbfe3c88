#include "lv_display_private.h"

void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) {
    disp->flush_cb = flush_cb;
}

void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format) {
    disp->color_format = color_format;
}

lv_color_format_t lv_display_get_color_format(lv_display_t* disp) {
    return disp->color_format;
}

void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    LV_UNUSED(buf2);
    disp->buf = (uint8_t*)buf1;
    disp->buf_size = buf_size;
    disp->render_mode = render_mode;
}

void lv_display_flush_ready(lv_display_t* disp) {
    disp->flushing = false;
}

bool lv_display_flush_is_last(lv_display_t* disp) {
    return disp->flushing_last;
}

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) {
    return disp->refr_timer;
}
