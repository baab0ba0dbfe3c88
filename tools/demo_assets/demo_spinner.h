#pragma once
// The restart spinner of the demo card's animations: dots on a ring, a bright head with a tail that fades
// behind it, turning clockwise by one dot position per frame, so that the last frame leads into the first
// and the animation loops without a jump. Drawn here, pixel by pixel, from the geometry alone.

#include <stdint.h>

#include <vector>

struct DemoSpinner {
    uint32_t size = 8;       // the picture is size x size
    uint32_t frames = 8;     // frames of one turn; also the dot positions on the ring
    uint32_t rgb = 0xFFFFFF; // the dots' colour, 0xRRGGBB
    bool opaque = false;     // drawn over black with full alpha, for a file format without alpha
};

// Frame `index` (0 .. frames - 1) as 0xAARRGGBB pixels, row-major. Each pixel's coverage by the dots (their
// brightness over the part of the pixel they cover) becomes the alpha of the colour, 0 where nothing is
// drawn; opaque: the colour scaled by the coverage, over opaque black. The head is at the top in frame 0.
std::vector<uint32_t> demo_spinner_frame(const DemoSpinner& spinner, uint32_t index);
