#include "panel_pictures.h"

#include "led_matrix_model.h"
#include "ssd1320_model.h"

namespace {

constexpr uint8_t kHousing = 0x30; // the frame around and between the panels
constexpr uint32_t kMargin = 8;    // housing pixels around each panel, at any scale

uint32_t picture_width(unsigned scale) {
    return SSD1320_MODEL_WIDTH * scale + 2 * kMargin;
}

void put(PngImage* img, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &img->data[((size_t)y * img->width + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

// One panel pixel: a square of scale - 1 in its colour; its last row and column stay black.
void put_pixel(PngImage* img, uint32_t x0, uint32_t y0, unsigned scale, uint8_t r, uint8_t g, uint8_t b) {
    for(uint32_t y = 0; y < scale; y++) {
        for(uint32_t x = 0; x < scale; x++) {
            const bool lit = x + 1 < scale && y + 1 < scale;
            put(img, x0 + x, y0 + y, lit ? r : 0, lit ? g : 0, lit ? b : 0);
        }
    }
}

} // namespace

PanelPictures panel_pictures_now(void) {
    return PanelPictures{led_matrix_model_picture(), ssd1320_model_picture()};
}

void panel_pictures_origin(bool front, int x, int y, unsigned scale, uint32_t* px, uint32_t* py) {
    *px = kMargin + (uint32_t)x * scale;
    *py = kMargin + (uint32_t)y * scale;
    if(!front) {
        *py += LED_MATRIX_HEIGHT * scale + kMargin;
    }
}

PngImage panel_pictures_compose(const PanelPictures& pictures, unsigned scale) {
    if(scale < 2) {
        scale = 2;
    }
    PngImage img;
    img.width = picture_width(scale);
    img.height = (LED_MATRIX_HEIGHT + SSD1320_MODEL_HEIGHT) * scale + 3 * kMargin;
    img.channels = 3;
    img.data.assign((size_t)img.width * img.height * 3, kHousing);
    uint32_t px, py;
    for(int y = 0; y < LED_MATRIX_HEIGHT; y++) {
        for(int x = 0; x < LED_MATRIX_WIDTH; x++) {
            const uint8_t* c = &pictures.front_rgb[((size_t)y * LED_MATRIX_WIDTH + x) * 3];
            panel_pictures_origin(true, x, y, scale, &px, &py);
            put_pixel(&img, px, py, scale, c[0], c[1], c[2]);
        }
    }
    for(int y = 0; y < SSD1320_MODEL_HEIGHT; y++) {
        for(int x = 0; x < SSD1320_MODEL_WIDTH; x++) {
            const uint8_t v = pictures.back_grey[(size_t)y * SSD1320_MODEL_WIDTH + x];
            panel_pictures_origin(false, x, y, scale, &px, &py);
            put_pixel(&img, px, py, scale, v, v, v);
        }
    }
    return img;
}
