#pragma once
// The board's memory: the heap region, the permanent pool and the heap-tracking mode.

#include <stddef.h>
#include <stdint.h>

typedef struct {
    void* start;
    size_t size_bytes;
} ZeliHalMemoryRegion;

typedef enum {
    ZeliHalMemoryHeapTrackModeNone = 0,
    ZeliHalMemoryHeapTrackModeMain = 1,
    ZeliHalMemoryHeapTrackModeTree = 2,
    ZeliHalMemoryHeapTrackModeAll = 3,
} ZeliHalMemoryHeapTrackMode;

// Region `index` of the heap; only region 0 exists.
ZeliHalMemoryRegion zeli_hal_memory_get_region(size_t index);
// Permanent memory from the board's pool, or null when the board has none.
void* zeli_hal_memory_alloc(size_t size);
ZeliHalMemoryHeapTrackMode zeli_hal_memory_get_heap_track_mode(void);
