#pragma once
// Small signal and image kernels: a first-order low-pass filter, and fixed-point 2-D convolution of
// 4-channel images with square kernels of odd size.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef struct {
    uint8_t* first_pixel; // bytes of the first pixel
    size_t width;         // pixels
    size_t stride;        // pixels from one row to the next
    size_t height;        // rows
    size_t channels;      // bytes per pixel; the convolution takes 4
} DspImageBuffer;

// alpha * prev_output + (1 - alpha) * input.
float dsp_low_pass(float input, float prev_output, float alpha);

// The weights sum to 1 within 0.001.
bool dsp_2d_kernel_is_normalized(size_t kernel_sz, const float* kernel);

// Fills `kernel` (kernel_sz x kernel_sz, odd, at least 3) with the bilinear kernel that moves a picture by
// (x, y) pixels, as used for sub-pixel offsets in (-1, 0].
void dsp_2d_kernel_subpixel_translate(size_t kernel_sz, float* kernel, float x, float y);

// Convolves `src` with `kernel` into `dst` in fixed point with 8 fractional bits; destination pixel (x, y)
// takes the window around source pixel (x + offs_x, y + offs_y). Destination pixels whose source lies
// outside `src` are zero. The caller keeps kernel_sz / 2 readable pixels around the covered source area
// (a border, as the animation decoder's padded frames have).
void dsp_2d_kernel_apply(size_t kernel_sz, const float* kernel, DspImageBuffer src, DspImageBuffer dst,
                         int offs_x, int offs_y);
