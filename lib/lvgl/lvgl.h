#pragma once
// The graphics layer: the part of the graphics library (version 9) that the screens of this image use,
// with the library's names, types and documented behaviour. Where the library's documentation leaves a
// behaviour open, the rule chosen is written beside the code.

#include "src/font/lv_binfont_loader.h"
#include "src/font/lv_font.h"
#include "src/font/lv_font_fmt_txt.h"
#include "src/misc/lv_area.h"
#include "src/misc/lv_color.h"
#include "src/misc/lv_fs.h"
#include "src/misc/lv_log.h"
#include "src/misc/lv_types.h"
#include "src/stdlib/lv_mem.h"
