#pragma once
// The library's start: the file drivers, the timers, the animations and the global lock.

#include "misc/lv_types.h"

// Call once, before any other call of the library and before any thread may take the global lock. Every
// driver, timer and animation is forgotten.
void lv_init(void);
// Frees every animation, timer and the global lock (nobody may hold it); lv_init may follow.
void lv_deinit(void);
bool lv_is_initialized(void);
