#pragma once
// The image widget's record, for classes built on it (the canvas).

#include "../../core/lv_obj_private.h"
#include "lv_image.h"

typedef struct {
    lv_obj_t obj;
    const void* src;          // the descriptor, or `path`
    char* path;               // the copy of a path source (lv_malloc), else null
    lv_image_header_t header; // as lv_image_decoder_get_info gave it; zero without a source
} lv_image_t;
