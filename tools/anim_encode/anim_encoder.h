#pragma once
// Encoder of `.anim` files (host side): frames given as whole pictures become delta frames, each with the
// smallest mask and pixel encoding that fits (or the ones asked for), behind the header and the sections.

#include "anim_file/anim_file.h"

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

// A pixel as the decoder writes it: 0xAARRGGBB (bytes blue, green, red, alpha in memory).
typedef uint32_t AnimPixel;

struct AnimEncodeFrame {
    std::vector<AnimPixel> pixels; // width x height, row-major
    int mask_encoding = -1;        // an AnimFileMaskEncoding to force, or -1 for the smallest
    int pixel_encoding = -1;       // an AnimFilePixelEncoding to force, or -1 for the smallest
};

struct AnimEncodeSection {
    std::string name;
    uint32_t start = 0;
    uint32_t end = 0; // inclusive
};

struct AnimEncodeOptions {
    uint32_t width = 0;
    uint32_t height = 0;
    AnimFileColorFormat color_format = AnimFileColorFormatBgra8888;
    uint8_t fps = 30;
};

struct AnimEncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole file. The "default" section comes first by itself; `sections` follow it in order. Throws
// AnimEncodeError when the frames do not fit the format (sizes, 16-bit lengths, section ranges).
std::vector<uint8_t> anim_encode(const AnimEncodeOptions& options, const std::vector<AnimEncodeFrame>& frames,
                                 const std::vector<AnimEncodeSection>& sections = {});

// The picture the decoder shows for `pixel` in `format` (grey levels and dropped alpha applied).
AnimPixel anim_encode_quantize(AnimFileColorFormat format, AnimPixel pixel);

// The building blocks, for tests that assemble frames by hand.
struct AnimBits {
    std::vector<uint8_t> bytes;
    size_t bits = 0;
    void put(uint32_t value, unsigned width); // most significant bit first
};
// The mask of `changed` (one flag per pixel, row-major) in a run-length or bitmap encoding.
AnimBits anim_encode_mask(AnimFileMaskEncoding encoding, const std::vector<bool>& changed);
// The pixel bytes of a stream of changed pixels.
std::vector<uint8_t> anim_encode_pixels(AnimFilePixelEncoding encoding, AnimFileColorFormat format,
                                        const std::vector<AnimPixel>& stream);
std::vector<uint8_t> anim_encode_rle(const std::vector<uint8_t>& data, size_t block_size);
std::vector<uint8_t> anim_encode_qoi(const std::vector<AnimPixel>& stream);
