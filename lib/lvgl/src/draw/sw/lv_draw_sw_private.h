#pragma once
// The pixel operations the draws share (inside the library only).

#include "lv_draw_sw_blend.h"

namespace lv_draw_sw {

inline uint8_t opa_mix(uint32_t a, uint32_t b) {
    return (uint8_t)((a * b + 127u) / 255u);
}

inline uint8_t channel_mix(uint32_t fg, uint32_t bg, uint32_t a) {
    return (uint8_t)((fg * a + bg * (255u - a) + 127u) / 255u);
}

// The part of `area` a draw may write in `layer`: inside the clip area and the buffer. False when
// nothing is left or the layer cannot be drawn into.
bool target_area(const lv_layer_t* layer, const lv_area_t* area, lv_area_t* result);

inline bool is_l8(const lv_layer_t* layer) {
    return layer->color_format == LV_COLOR_FORMAT_L8;
}

// The byte of pixel (x, y), which must lie in the buffer area.
inline uint8_t* pixel_at(const lv_layer_t* layer, int32_t x, int32_t y) {
    const uint32_t size = is_l8(layer) ? 1u : 3u;
    return layer->buf + (uint32_t)(y - layer->buf_area.y1) * layer->stride +
           (uint32_t)(x - layer->buf_area.x1) * size;
}

// One pixel at opacity `a` (the thresholds included); `grey` is the colour's luminance, used in L8.
inline void blend_rgb888(uint8_t* p, lv_color_t c, uint32_t a) {
    if(a <= LV_OPA_MIN) {
        return;
    }
    if(a >= LV_OPA_MAX) {
        p[0] = c.blue;
        p[1] = c.green;
        p[2] = c.red;
        return;
    }
    p[0] = channel_mix(c.blue, p[0], a);
    p[1] = channel_mix(c.green, p[1], a);
    p[2] = channel_mix(c.red, p[2], a);
}

inline void blend_l8(uint8_t* p, uint8_t grey, uint32_t a) {
    if(a <= LV_OPA_MIN) {
        return;
    }
    *p = a >= LV_OPA_MAX ? grey : channel_mix(grey, *p, a);
}

// `n` pixels of one row from `p` in one colour at one opacity; whole rows of an opaque colour are
// plain stores.
void blend_span(const lv_layer_t* layer, uint8_t* p, int32_t n, lv_color_t c, uint8_t grey, uint32_t a);

} // namespace lv_draw_sw
