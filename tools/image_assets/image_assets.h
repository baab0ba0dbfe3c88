#pragma once
// The pictures: each is a pixel map of palette indexes ('.' is index 0, '1'..'9' and '#' the others) with
// its indexed colour format and its ARGB palette, packed as the graphics layer stores indexed images: the
// palette of 2^bpp colours (bytes blue, green, red, alpha) first, then rows of `stride` bytes, the first
// pixel in the most significant bits.

#include <stdint.h>

#include <string>
#include <vector>

struct ImageAsset {
    std::string name;              // the descriptor's name, or the file's name without ".image"
    bool built_in;                 // compiled into the image; otherwise a file of the card
    uint8_t bpp;                   // 1, 2, 4 or 8
    std::vector<uint32_t> palette; // 0xAARRGGBB, index 0 first
    std::vector<std::string> rows; // one string per row, one character per pixel
};

const std::vector<ImageAsset>& image_assets(void);

// The colour format byte of `bpp` bits indexed.
uint8_t image_asset_color_format(uint8_t bpp);
uint32_t image_asset_stride(const ImageAsset& asset);
// Palette and pixels, as the descriptor's data and the file after its header hold them.
std::vector<uint8_t> image_asset_data(const ImageAsset& asset);
// The 12-byte header: magic 0x19, colour format, flags (16 bits), width, height, stride, reserved (16 bits
// each, little-endian).
std::vector<uint8_t> image_asset_header(const ImageAsset& asset);
// The palette index of the pixel at (x, y).
uint32_t image_asset_index(const ImageAsset& asset, uint32_t x, uint32_t y);
