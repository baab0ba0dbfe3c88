#pragma once
// The graphics layer's basic types: results, coordinates, areas and opacity. The names and values are the
// graphics library's own (version 9), so that code written against it reads the same here.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define LV_UNUSED(x) ((void)(x))

typedef enum {
    LV_RESULT_INVALID = 0, // the object was deleted or the call failed
    LV_RESULT_OK,
} lv_result_t;

// Coordinates and sizes are 32-bit, as in version 9.
typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

// An area with both corners included: a 10-pixel-wide area has x2 = x1 + 9.
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

typedef uint8_t lv_opa_t;

enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};
// At or below it nothing is drawn; at or above it the colour covers what is under it.
#define LV_OPA_MIN 2
#define LV_OPA_MAX 253
