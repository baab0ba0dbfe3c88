#pragma once
// The records behind the graphics layer's opaque types, for classes built on the base object and for
// the layer's own parts.

#include "lvgl.h"
#include "src/core/lv_obj_private.h"
#include "src/display/lv_display_private.h"
#include "src/widgets/image/lv_image_private.h"
#include "src/widgets/label/lv_label_private.h"
