#include "lv_draw_sw_shape.h"

#include <algorithm>

namespace lv_draw_sw {
namespace {

// floor(sqrt(v)), digit by digit from the highest pair of bits that is set. 32-bit wherever the value
// allows it: the device does 64-bit arithmetic in several instructions.
template <typename T> uint32_t isqrt(T v) {
    if(v == 0) {
        return 0;
    }
    int top;
    if constexpr(sizeof(T) > 4) {
        top = 63 - __builtin_clzll(v);
    } else {
        top = 31 - __builtin_clz(v);
    }
    T bit = T{1} << (top & ~1);
    T result = 0;
    while(bit != 0) {
        if(v >= result + bit) {
            v -= result + bit;
            result = (result >> 1) + bit;
        } else {
            result >>= 1;
        }
        bit >>= 2;
    }
    return (uint32_t)result;
}

// In 32-bit arithmetic up to radius 16383 (D^2 + E^2 < 2^31), in 64-bit beyond.
template <typename T> uint8_t corner_coverage(int32_t i, int32_t j, int32_t r) {
    const T d = (T)(2 * (r - i) - 1);
    const T e = (T)(2 * (r - j) - 1);
    const T t = (T)(2 * r + 1);
    const T q = d * d + e * e;
    if(q >= t * t) {
        return 0;
    }
    if(q <= (t - 2) * (t - 2)) {
        return 255;
    }
    const T s = q < 65536u ? (T)isqrt<uint32_t>((uint32_t)q << 16) : (T)isqrt<uint64_t>((uint64_t)q << 16);
    // Inside the one-pixel ramp 0 < 256 t - s <= 512: the product stays small.
    const uint32_t cov = 255u * (uint32_t)(256u * t - s) / 512u;
    return (uint8_t)std::min<uint32_t>(cov, 255u);
}

uint8_t interpolate(uint32_t v0, uint32_t v1, int32_t p0, int32_t p1, int32_t i) {
    const uint32_t span = (uint32_t)(p1 - p0);
    return (uint8_t)((v0 * (uint32_t)(p1 - i) + v1 * (uint32_t)(i - p0) + span / 2u) / span);
}

} // namespace

int32_t clamp_radius(const lv_area_t* area, int32_t radius) {
    const int32_t half = std::min(lv_area_get_width(area), lv_area_get_height(area)) / 2;
    return std::max<int32_t>(0, std::min(radius, half));
}

uint8_t rounded_coverage(const lv_area_t* area, int32_t r, int32_t x, int32_t y) {
    if(x < area->x1 || x > area->x2 || y < area->y1 || y > area->y2) {
        return 0;
    }
    const int32_t i = std::min(x - area->x1, area->x2 - x);
    const int32_t j = std::min(y - area->y1, area->y2 - y);
    if(i >= r || j >= r) {
        return 255;
    }
    return r < 16384 ? corner_coverage<uint32_t>(i, j, r) : corner_coverage<uint64_t>(i, j, r);
}

GradientColor gradient_at(const lv_gradient_stop_t* first, const lv_gradient_stop_t* second, int32_t n,
                          int32_t i) {
    const int32_t last = n > 0 ? n - 1 : 0;
    const int32_t p0 = (int32_t)(((int64_t)first->frac * last + 127) / 255);
    const int32_t p1 = std::max(p0, (int32_t)(((int64_t)second->frac * last + 127) / 255));
    if(i <= p0) {
        return {first->color, first->opa};
    }
    if(i >= p1) {
        return {second->color, second->opa};
    }
    GradientColor g;
    g.color.red = interpolate(first->color.red, second->color.red, p0, p1, i);
    g.color.green = interpolate(first->color.green, second->color.green, p0, p1, i);
    g.color.blue = interpolate(first->color.blue, second->color.blue, p0, p1, i);
    g.opa = interpolate(first->opa, second->opa, p0, p1, i);
    return g;
}

} // namespace lv_draw_sw
