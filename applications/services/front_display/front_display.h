#pragma once
// The front display service: takes whole 72 x 16 frames (bytes blue, green, red per pixel) from the GUI,
// keeps the last one, gamma-encodes it for the LED drivers and sends it in step with the scan; follows the
// display supply line and the battery becoming ready, and fades the brightness for blanking.

#include "front_display_driver.h"

#include <stdbool.h>
#include <stdint.h>

#define RECORD_FRONT_DISPLAY "front_display"

typedef struct FrontDisplaySrv FrontDisplaySrv;

typedef struct {
    uint8_t val; // percent
} FrontDisplayBrightness;

int32_t front_display_srv(void* context);
// Hands a frame to the service and returns once the service has taken it (copied it), never waiting for
// the panel.
void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer);
uint8_t front_display_get_brightness(const FrontDisplaySrv* srv);
// Requests without a caller in this system; they return once the service has handled them.
void front_display_set_brightness(FrontDisplaySrv* srv, FrontDisplayBrightness brightness);
void front_display_set_blanked(FrontDisplaySrv* srv, bool blanked);
void front_display_sleep_mode(FrontDisplaySrv* srv, bool sleep);
