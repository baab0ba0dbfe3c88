/*
 * Smooths single values and convolves 4-byte pixels with small square kernels. A float kernel,
 * filled by dsp_2d_kernel_subpixel_translate or by the caller, goes to dsp_2d_kernel_apply, which
 * turns its weights into integers and sums each channel separately. Nothing is kept between calls:
 * the filter's previous output, the kernel and both images belong to the caller.
 */
#include "toolbox/dsp/dsp.h"

#include "core/check.h"

#include <algorithm>
#include <cmath>
#include <cstring>

float dsp_low_pass(float input, float prev_output, float alpha) {
    return alpha * prev_output + (1.0f - alpha) * input;
}

bool dsp_2d_kernel_is_normalized(size_t kernel_sz, const float* kernel) {
    zeli_check(kernel);
    float sum = 0.0f;
    for(size_t i = 0; i < kernel_sz * kernel_sz; i++) {
        sum += kernel[i];
    }
    return std::fabs(sum - 1.0f) < 0.001f;
}

void dsp_2d_kernel_subpixel_translate(size_t kernel_sz, float* kernel, float x, float y) {
    zeli_check(kernel);
    zeli_check(kernel_sz % 2 == 1 && kernel_sz >= 3);
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    zeli_check(ax < (float)kernel_sz - 1.0f + 0.001f);
    zeli_check(ay < (float)kernel_sz - 1.0f + 0.001f);
    const long h = (long)(kernel_sz / 2);
    // For x = 0 the floor would give offset 0 and the centre weight would be overwritten with ax;
    // 1 picks a separate neighbour, whose weight is then near 0.
    const long dx = ax > 0.001f ? -(long)std::floor(x) : 1;
    const long dy = ay > 0.001f ? -(long)std::floor(y) : 1;
    // Stricter than the magnitude checks: x = -1.5 with size 3 passes those but gives column 3,
    // outside the kernel.
    zeli_check(h + dx >= 0 && h + dx < (long)kernel_sz);
    zeli_check(h + dy >= 0 && h + dy < (long)kernel_sz);
    auto at = [&](long row, long column) -> float& { return kernel[row * (long)kernel_sz + column]; };
    memset(kernel, 0, kernel_sz * kernel_sz * sizeof(float));
    // The centre's weight of 1 is split along the row, then down the column. With size 3, x =
    // -0.25 and y = -0.5 leave 0.375 at the centre and below it, 0.125 to the right and lower
    // right.
    at(h, h) = 1.0f;
    at(h, h + dx) = ax;
    at(h, h) *= 1.0f - ax;
    // The second row must be derived before the centre row is scaled by 1 - ay.
    at(h + dy, h) = ay * at(h, h);
    at(h + dy, h + dx) = ay * at(h, h + dx);
    at(h, h) *= 1.0f - ay;
    at(h, h + dx) *= 1.0f - ay;
}

void dsp_2d_kernel_apply(size_t kernel_sz, const float* kernel, DspImageBuffer src, DspImageBuffer dst,
                         int offs_x, int offs_y) {
    zeli_check(kernel_sz % 2 == 1);
    zeli_check(kernel);
    zeli_check(dst.width <= src.width && dst.height <= src.height);
    zeli_check(src.channels == 4 && dst.channels == 4);
    // Weights in signed fixed point with 8 fractional bits, the low 16 bits kept; kernels up to 7 x 7 are
    // converted once (a few dozen bytes of stack), larger ones weight by weight.
    auto fixed = [](float weight) -> int32_t { return (int16_t)(int32_t)(weight * 256.0f); };
    int16_t small[49];
    const bool tabled = kernel_sz * kernel_sz <= 49;
    if(tabled) {
        for(size_t i = 0; i < kernel_sz * kernel_sz; i++) {
            small[i] = (int16_t)fixed(kernel[i]);
        }
    }
    // Cleared before any source pixel is read, so dst must not share pixels with src.
    for(size_t y = 0; y < dst.height; y++) {
        memset(dst.first_pixel + y * dst.stride * 4, 0, dst.width * 4);
    }
    const long h = (long)(kernel_sz / 2);
    const long x_begin = std::max(0L, -(long)offs_x);
    // With both widths 10 and offs_x = 3, x runs from 0 to 6 and columns 7 to 9 stay zero.
    const long x_end = std::min((long)src.width - offs_x, (long)dst.width);
    const long y_begin = std::max(0L, -(long)offs_y);
    const long y_end = std::min((long)src.height - offs_y, (long)dst.height);
    for(long y = y_begin; y < y_end; y++) {
        uint8_t* out = dst.first_pixel + ((size_t)y * dst.stride) * 4;
        for(long x = x_begin; x < x_end; x++) {
            int32_t sum[4] = {0, 0, 0, 0};
            const long sx0 = x + offs_x - h;
            const long sy0 = y + offs_y - h;
            for(long ky = 0; ky < (long)kernel_sz; ky++) {
                const uint8_t* row =
                    src.first_pixel + ((sy0 + ky) * (long)src.stride + sx0) * 4; // may reach the border
                for(long kx = 0; kx < (long)kernel_sz; kx++) {
                    const long index = ky * (long)kernel_sz + kx;
                    const int32_t w = tabled ? small[index] : fixed(kernel[index]);
                    if(w == 0) {
                        continue;
                    }
                    const uint8_t* p = row + kx * 4;
                    sum[0] += p[0] * w;
                    sum[1] += p[1] * w;
                    sum[2] += p[2] * w;
                    sum[3] += p[3] * w;
                }
            }
            uint8_t* o = out + x * 4;
            for(int c = 0; c < 4; c++) {
                // The shift drops the fractional bits and the cast does not clamp: non-negative
                // weights totalling at most 256 keep a channel within 0..255.
                o[c] = (uint8_t)(sum[c] >> 8);
            }
        }
    }
}
