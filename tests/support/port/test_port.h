#pragma once
// What only the test port has beside the board interface: the controls a test run uses to set the board up
// and to read how the run went. No firmware file includes this header.

#include "zeli_hal_memory.h"

#include <stdbool.h>

// Whether a crash report was printed since the process started (a run is a fresh child of the test).
bool zeli_hal_cortex_crashed(void);

// Lets a test choose the heap-tracking mode (none until then).
void zeli_hal_memory_set_heap_track_mode(ZeliHalMemoryHeapTrackMode mode);
