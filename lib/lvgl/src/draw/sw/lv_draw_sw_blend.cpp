#include "lv_draw_sw_private.h"

#include <string.h>

namespace lv_draw_sw {

bool target_area(const lv_layer_t* layer, const lv_area_t* area, lv_area_t* result) {
    if(layer == nullptr || layer->buf == nullptr || area == nullptr) {
        return false;
    }
    if(layer->color_format != LV_COLOR_FORMAT_RGB888 && layer->color_format != LV_COLOR_FORMAT_L8) {
        return false;
    }
    lv_area_t visible;
    if(!lv_area_intersect(&visible, &layer->_clip_area, &layer->buf_area)) {
        return false;
    }
    return lv_area_intersect(result, area, &visible);
}

void blend_span(const lv_layer_t* layer, uint8_t* p, int32_t n, lv_color_t c, uint8_t grey, uint32_t a) {
    if(a <= LV_OPA_MIN || n <= 0) {
        return;
    }
    if(is_l8(layer)) {
        if(a >= LV_OPA_MAX) {
            memset(p, grey, (size_t)n);
            return;
        }
        // The colour's share of each pixel is the same along the span: computed once.
        const uint32_t fg = grey * a + 127u;
        const uint32_t keep = 255u - a;
        for(int32_t i = 0; i < n; i++) {
            p[i] = (uint8_t)((fg + p[i] * keep) / 255u);
        }
        return;
    }
    if(a >= LV_OPA_MAX) {
        for(int32_t i = 0; i < n; i++, p += 3) {
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
        }
        return;
    }
    const uint32_t b = c.blue * a + 127u;
    const uint32_t g = c.green * a + 127u;
    const uint32_t r = c.red * a + 127u;
    const uint32_t keep = 255u - a;
    for(int32_t i = 0; i < n; i++, p += 3) {
        p[0] = (uint8_t)((b + p[0] * keep) / 255u);
        p[1] = (uint8_t)((g + p[1] * keep) / 255u);
        p[2] = (uint8_t)((r + p[2] * keep) / 255u);
    }
}

} // namespace lv_draw_sw

using namespace lv_draw_sw;

lv_opa_t lv_draw_sw_opa_mix(lv_opa_t a, lv_opa_t b) {
    return opa_mix(a, b);
}

uint8_t lv_draw_sw_channel_mix(uint8_t fg, uint8_t bg, lv_opa_t a) {
    return channel_mix(fg, bg, a);
}

uint8_t lv_draw_sw_coverage_from_bpp(uint8_t v, uint8_t bpp) {
    if(bpp == 0 || bpp >= 8) {
        return v;
    }
    const uint32_t max = (1u << bpp) - 1u;
    if(v > max) {
        v = (uint8_t)max;
    }
    return (uint8_t)((v * 255u + max / 2u) / max);
}

void lv_draw_sw_blend_color(lv_layer_t* layer, const lv_area_t* area, lv_color_t color, lv_opa_t opa) {
    lv_area_t a;
    if(opa <= LV_OPA_MIN || !target_area(layer, area, &a)) {
        return;
    }
    const int32_t w = lv_area_get_width(&a);
    const uint8_t grey = lv_color_luminance(color);
    uint8_t* first = pixel_at(layer, a.x1, a.y1);
    blend_span(layer, first, w, color, grey, opa);
    if(opa >= LV_OPA_MAX) {
        // Every row of an opaque fill is the first one: copied rather than computed again.
        const size_t bytes = (size_t)w * (is_l8(layer) ? 1u : 3u);
        for(int32_t y = a.y1 + 1; y <= a.y2; y++) {
            memcpy(pixel_at(layer, a.x1, y), first, bytes);
        }
        return;
    }
    for(int32_t y = a.y1 + 1; y <= a.y2; y++) {
        blend_span(layer, pixel_at(layer, a.x1, y), w, color, grey, opa);
    }
}

void lv_draw_sw_blend_mask(lv_layer_t* layer, const lv_area_t* mask_area, const uint8_t* mask,
                           uint32_t mask_stride, lv_color_t color, lv_opa_t opa) {
    lv_area_t a;
    if(mask == nullptr || opa <= LV_OPA_MIN || !target_area(layer, mask_area, &a)) {
        return;
    }
    const uint8_t grey = lv_color_luminance(color);
    const bool l8 = is_l8(layer);
    for(int32_t y = a.y1; y <= a.y2; y++) {
        const uint8_t* m =
            mask + (uint32_t)(y - mask_area->y1) * mask_stride + (uint32_t)(a.x1 - mask_area->x1);
        uint8_t* p = pixel_at(layer, a.x1, y);
        for(int32_t x = a.x1; x <= a.x2; x++, m++) {
            const uint32_t px_opa = opa_mix(opa, *m);
            if(l8) {
                blend_l8(p, grey, px_opa);
                p += 1;
            } else {
                blend_rgb888(p, color, px_opa);
                p += 3;
            }
        }
    }
}

void lv_draw_sw_blend_image(lv_layer_t* layer, const lv_area_t* image_area, const lv_color32_t* pixels,
                            uint32_t row_stride, lv_opa_t opa, lv_color_t recolor, lv_opa_t recolor_opa) {
    lv_area_t a;
    if(pixels == nullptr || opa <= LV_OPA_MIN || !target_area(layer, image_area, &a)) {
        return;
    }
    const bool l8 = is_l8(layer);
    const bool recolored = recolor_opa > LV_OPA_MIN;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(pixels);
    for(int32_t y = a.y1; y <= a.y2; y++) {
        const uint8_t* row = base + (uint32_t)(y - image_area->y1) * row_stride;
        const lv_color32_t* s = reinterpret_cast<const lv_color32_t*>(row) + (a.x1 - image_area->x1);
        uint8_t* p = pixel_at(layer, a.x1, y);
        for(int32_t x = a.x1; x <= a.x2; x++, s++) {
            lv_color_t c{s->blue, s->green, s->red};
            if(recolored) {
                c.blue = channel_mix(recolor.blue, c.blue, recolor_opa);
                c.green = channel_mix(recolor.green, c.green, recolor_opa);
                c.red = channel_mix(recolor.red, c.red, recolor_opa);
            }
            const uint32_t px_opa = opa_mix(opa, s->alpha);
            if(l8) {
                blend_l8(p, lv_color_luminance(c), px_opa);
                p += 1;
            } else {
                blend_rgb888(p, c, px_opa);
                p += 3;
            }
        }
    }
}
