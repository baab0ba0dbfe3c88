#pragma once
// The back display service: takes 160 x 80 grey frames (one byte a pixel, 0 black, 255 white) from the GUI,
// packs them to 4 bits a pixel into a double buffer in the caller's thread, and writes the newest complete
// frame to the SSD1320 right after the controller's frame-sync pulse, so the panel never shows half a
// frame. Applies contrast, grey-scale table and sleep changes.

#include "drivers/ssd1320/ssd1320.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define RECORD_BACK_DISPLAY "back_display"
#define BACK_DISPLAY_FRAME_L8_SIZE (SSD1320_WIDTH * SSD1320_HEIGHT)

typedef struct BackDisplaySrv BackDisplaySrv;

typedef struct {
    uint8_t val;
} BackDisplayContrast;

typedef struct {
    uint8_t data[15];
} BackDisplayGammaTable;

typedef enum {
    BackDisplayEventDraw = 1,
    BackDisplayEventTearing = 2,
    BackDisplayEventUpdateContrast = 4,
    BackDisplayEventUpdateGamma = 8,
    BackDisplayEventUpdateSleep = 16,
} BackDisplayEvent;

int32_t back_display_srv(void* context);
void back_display_draw(BackDisplaySrv* srv, const uint8_t* data);
size_t back_display_get_width(void);
size_t back_display_get_height(void);
// dst[i] = (src[2i + 1] & 0xF0) | (src[2i] >> 4) for the 6400 bytes of a panel frame.
void buffer_l8_to_l4(uint8_t* dst_l4, const uint8_t* src_l8);

// Property changes (nobody in this system calls them): applied by the service thread.
void back_display_set_contrast(BackDisplaySrv* srv, BackDisplayContrast contrast);
void back_display_set_gamma_table(BackDisplaySrv* srv, const BackDisplayGammaTable* table);
// Each `true` adds a sleep request, each `false` withdraws one; the panel sleeps while any is outstanding.
void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep);
