#pragma once
// What both displays show, in one picture: the front LED matrix (72 x 16, colour) above the back OLED
// (160 x 80, grey), each panel pixel drawn as a square of `scale` - 1 pixels with a dark line between
// neighbours so that single pixels stay visible, on a frame of the housing's dark grey. Pixels are taken
// from the panel models (what their drivers made them show), never from the graphics library's buffers.

#include "png_image.h"

#include <stdint.h>

#include <vector>

typedef struct {
    std::vector<uint8_t> front_rgb; // 72 x 16 x 3, R, G, B
    std::vector<uint8_t> back_grey; // 160 x 80
} PanelPictures;

// What the two panel models show now.
PanelPictures panel_pictures_now(void);

// The composed picture (RGB) of `pictures` at `scale` (at least 2).
PngImage panel_pictures_compose(const PanelPictures& pictures, unsigned scale);

// Where panel pixel (x, y) of the front (`front` true) or the back lies in a composed picture: its
// top-left corner.
void panel_pictures_origin(bool front, int x, int y, unsigned scale, uint32_t* px, uint32_t* py);
