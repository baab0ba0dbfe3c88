#pragma once
// The graphics layer: the part of the graphics library (version 9) that the screens of this image use,
// with the library's names, types and documented behaviour. Where the library's documentation leaves a
// behaviour open, the rule chosen is written beside the code.

#include "src/core/lv_obj.h"
#include "src/core/lv_obj_class.h"
#include "src/core/lv_obj_event.h"
#include "src/core/lv_obj_pos.h"
#include "src/core/lv_obj_style.h"
#include "src/core/lv_obj_tree.h"
#include "src/layouts/lv_layout.h"
#include "src/display/lv_display.h"
#include "src/misc/lv_area.h"
#include "src/misc/lv_color.h"
#include "src/misc/lv_event.h"
#include "src/misc/lv_fs.h"
#include "src/misc/lv_log.h"
#include "src/misc/lv_style.h"
#include "src/misc/lv_types.h"
#include "src/stdlib/lv_mem.h"
#include "src/themes/lv_theme.h"
