#include "lv_draw_rect.h"

#include "sw/lv_draw_sw_shape.h"

#include <algorithm>
#include <string.h>

using namespace lv_draw_sw;

// The background's opacity is mix(opa, bg_opa), and with a gradient mix(that, the stop's opacity at
// the pixel); the outline's is mix(opa, outline_opa). Each is then mixed with the corner coverage.

namespace {

// A pixel's colour, its grey level and its opacity before the corner coverage.
struct Px {
    lv_color_t color;
    uint8_t grey;
    uint8_t opa;
};

// Paints the pixels of one row of `shape` (radius `r`) from `x1` to `x2` (already inside the target),
// the colour of each pixel coming from `source(x)`; only the pixels of the corners' squares need their
// coverage.
template <typename Source> void paint_row(const lv_layer_t* layer, const lv_area_t* shape, int32_t r,
                                          int32_t y, int32_t x1, int32_t x2, const Source& source) {
    if(x1 > x2) {
        return;
    }
    const bool l8 = is_l8(layer);
    const bool corner_row = std::min(y - shape->y1, shape->y2 - y) < r;
    uint8_t* p = pixel_at(layer, x1, y);
    for(int32_t x = x1; x <= x2; x++) {
        const Px& px = source(x);
        uint32_t a = px.opa;
        if(corner_row && std::min(x - shape->x1, shape->x2 - x) < r) {
            a = opa_mix(a, rounded_coverage(shape, r, x, y));
        }
        if(l8) {
            blend_l8(p, px.grey, a);
            p += 1;
        } else {
            blend_rgb888(p, px.color, a);
            p += 3;
        }
    }
}

void fill_plain_row(const lv_layer_t* layer, const lv_area_t* shape, int32_t r, int32_t y, const lv_area_t* a,
                    const Px& px) {
    const int32_t j = std::min(y - shape->y1, shape->y2 - y);
    int32_t mid1 = a->x1;
    int32_t mid2 = a->x2;
    if(j < r) {
        // Only the corners' columns need their coverage; the run between them is one span.
        mid1 = std::max(a->x1, shape->x1 + r);
        mid2 = std::min(a->x2, shape->x2 - r);
        const auto source = [&](int32_t) -> const Px& { return px; };
        paint_row(layer, shape, r, y, a->x1, std::min(a->x2, mid1 - 1), source);
        paint_row(layer, shape, r, y, std::max(a->x1, mid2 + 1), a->x2, source);
    }
    if(mid1 <= mid2) {
        blend_span(layer, pixel_at(layer, mid1, y), mid2 - mid1 + 1, px.color, px.grey, px.opa);
    }
}

void fill_background(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords,
                     lv_opa_t opa) {
    lv_area_t a;
    if(!target_area(layer, coords, &a)) {
        return;
    }
    const int32_t r = clamp_radius(coords, dsc->radius);
    const lv_grad_dsc_t* grad = &dsc->bg_grad;
    const bool gradient = grad->dir != LV_GRAD_DIR_NONE && grad->stops_count == 2;
    if(!gradient && r == 0) {
        lv_draw_sw_blend_color(layer, &a, dsc->bg_color, opa);
        return;
    }
    if(!gradient) {
        const Px plain{dsc->bg_color, lv_color_luminance(dsc->bg_color), opa};
        // The rows between the corners are one plain fill; only the corners' rows are drawn row by row.
        lv_area_t band{a.x1, std::max(a.y1, coords->y1 + r), a.x2, std::min(a.y2, coords->y2 - r)};
        if(band.y1 <= band.y2) {
            lv_draw_sw_blend_color(layer, &band, dsc->bg_color, opa);
        }
        for(int32_t y = a.y1; y <= a.y2; y++) {
            if(y < band.y1 || y > band.y2) {
                fill_plain_row(layer, coords, r, y, &a, plain);
            }
        }
        return;
    }
    if(grad->dir == LV_GRAD_DIR_VER) {
        const int32_t n = lv_area_get_height(coords);
        for(int32_t y = a.y1; y <= a.y2; y++) {
            GradientColor g = gradient_at(&grad->stops[0], &grad->stops[1], n, y - coords->y1);
            g.opa = opa_mix(opa, g.opa);
            fill_plain_row(layer, coords, r, y, &a, Px{g.color, lv_color_luminance(g.color), g.opa});
        }
        return;
    }
    // Horizontal: the colours of a chunk of columns are computed once and used on every row; an opaque
    // chunk's rows outside the corners are all the same, copied from the first.
    constexpr int32_t chunk = 64;
    Px columns[chunk];
    const int32_t n = lv_area_get_width(coords);
    const bool l8 = is_l8(layer);
    for(int32_t cx1 = a.x1; cx1 <= a.x2; cx1 += chunk) {
        const int32_t cx2 = std::min(a.x2, cx1 + chunk - 1);
        bool opaque = true;
        for(int32_t x = cx1; x <= cx2; x++) {
            GradientColor g = gradient_at(&grad->stops[0], &grad->stops[1], n, x - coords->x1);
            g.opa = opa_mix(opa, g.opa);
            columns[x - cx1] = Px{g.color, lv_color_luminance(g.color), g.opa};
            opaque = opaque && g.opa >= LV_OPA_MAX;
        }
        const auto source = [&](int32_t x) -> const Px& { return columns[x - cx1]; };
        const size_t bytes = (size_t)(cx2 - cx1 + 1) * (l8 ? 1u : 3u);
        const uint8_t* painted = nullptr;
        for(int32_t y = a.y1; y <= a.y2; y++) {
            const bool band = std::min(y - coords->y1, coords->y2 - y) >= r;
            uint8_t* p = pixel_at(layer, cx1, y);
            if(band && painted != nullptr) {
                memcpy(p, painted, bytes);
                continue;
            }
            paint_row(layer, coords, r, y, cx1, cx2, source);
            if(band && opaque) {
                painted = p;
            }
        }
    }
}

// The ring between the rectangle grown by the pad and that grown again by the width. With a rounded
// rectangle the ring's inner radius is the rectangle's radius plus the pad and its outer radius that
// plus the width (each clamped to its own area); a square rectangle has a square outline.
void draw_outline(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords, lv_opa_t opa) {
    const int32_t pad = dsc->outline_pad;
    const int32_t width = dsc->outline_width;
    const lv_area_t inner{coords->x1 - pad, coords->y1 - pad, coords->x2 + pad, coords->y2 + pad};
    const lv_area_t outer{inner.x1 - width, inner.y1 - width, inner.x2 + width, inner.y2 + width};
    if(outer.x1 > outer.x2 || outer.y1 > outer.y2) {
        return;
    }
    lv_area_t a;
    if(!target_area(layer, &outer, &a)) {
        return;
    }
    const bool has_inner = inner.x1 <= inner.x2 && inner.y1 <= inner.y2;
    const int32_t r_bg = clamp_radius(coords, dsc->radius);
    const int32_t r_in = (r_bg > 0 && has_inner) ? clamp_radius(&inner, r_bg + pad) : 0;
    const int32_t r_out = r_bg > 0 ? clamp_radius(&outer, r_bg + pad + width) : 0;
    const bool l8 = is_l8(layer);
    const uint8_t grey = lv_color_luminance(dsc->outline_color);
    for(int32_t y = a.y1; y <= a.y2; y++) {
        for(int32_t x = a.x1; x <= a.x2; x++) {
            const uint32_t in = has_inner ? rounded_coverage(&inner, r_in, x, y) : 0;
            if(in == 255) {
                if(x < inner.x2 - r_in) {
                    x = inner.x2 - r_in; // skip the inside of the row; the loop steps past it
                }
                continue;
            }
            const uint32_t out = rounded_coverage(&outer, r_out, x, y);
            const uint32_t coverage = out > in ? out - in : 0;
            uint8_t* p = pixel_at(layer, x, y);
            if(l8) {
                blend_l8(p, grey, opa_mix(opa, coverage));
            } else {
                blend_rgb888(p, dsc->outline_color, opa_mix(opa, coverage));
            }
        }
    }
}

} // namespace

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    memset(dsc, 0, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->bg_color = lv_color_white();
    dsc->bg_opa = LV_OPA_COVER;
    dsc->bg_grad.stops[0] = lv_gradient_stop_t{lv_color_white(), LV_OPA_COVER, 0};
    dsc->bg_grad.stops[1] = lv_gradient_stop_t{lv_color_black(), LV_OPA_COVER, 255};
    dsc->bg_grad.stops_count = 2;
    dsc->bg_grad.dir = LV_GRAD_DIR_NONE;
    dsc->outline_color = lv_color_black();
    dsc->outline_opa = LV_OPA_COVER;
}

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    if(dsc == nullptr || coords == nullptr || coords->x1 > coords->x2 || coords->y1 > coords->y2) {
        return;
    }
    const lv_opa_t bg_opa = opa_mix(dsc->opa, dsc->bg_opa);
    if(bg_opa > LV_OPA_MIN) {
        fill_background(layer, dsc, coords, bg_opa);
    }
    const lv_opa_t outline_opa = opa_mix(dsc->opa, dsc->outline_opa);
    if(dsc->outline_width > 0 && outline_opa > LV_OPA_MIN) {
        draw_outline(layer, dsc, coords, outline_opa);
    }
}
