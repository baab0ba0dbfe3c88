#pragma once
// The graphics layer: the part of the graphics library (version 9) that the screens of this image use,
// with the library's names, types and documented behaviour. Where the library's documentation leaves a
// behaviour open, the rule chosen is written beside the code.

#include "src/draw/lv_draw.h"
#include "src/draw/lv_draw_rect.h"
#include "src/draw/lv_grad.h"
#include "src/draw/sw/lv_draw_sw_blend.h"
#include "src/lv_init.h"
#include "src/misc/lv_anim.h"
#include "src/misc/lv_area.h"
#include "src/misc/lv_color.h"
#include "src/misc/lv_fs.h"
#include "src/misc/lv_log.h"
#include "src/misc/lv_timer.h"
#include "src/misc/lv_types.h"
#include "src/osal/lv_os.h"
#include "src/stdlib/lv_mem.h"
#include "src/tick/lv_tick.h"
