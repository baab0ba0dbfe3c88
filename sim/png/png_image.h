#pragma once
// PNG files of pictures on the host: what the panel models show, frames for the animation encoder.

#include <stdint.h>

#include <string>
#include <vector>

struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;          // 1 grey, 3 RGB, 4 RGBA
    std::vector<uint8_t> data; // row-major, `channels` bytes per pixel, in that order (R, G, B, A)
};

// Writes `image`; false (with the reason in `error`) when the file cannot be written.
bool png_image_write(const std::string& path, const PngImage& image, std::string* error = nullptr);
// Reads any PNG, converted to 8-bit RGBA (channels 4).
bool png_image_read_rgba(const std::string& path, PngImage* image, std::string* error = nullptr);
