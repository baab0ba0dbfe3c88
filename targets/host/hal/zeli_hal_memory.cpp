#include "zeli_hal_memory.h"

#include "core/check.h"
#include "core/memmgr.h"
#include "host_board.h"

// The image's heap: what lies between the end of the zero-initialised data and the main stack.
alignas(8) static uint8_t heap_memory[MEMMGR_HEAP_SIZE];
static ZeliHalMemoryHeapTrackMode track_mode = ZeliHalMemoryHeapTrackModeNone;

ZeliHalMemoryRegion zeli_hal_memory_get_region(size_t index) {
    zeli_check(index == 0);
    return ZeliHalMemoryRegion{heap_memory, sizeof(heap_memory)};
}

void* zeli_hal_memory_alloc(size_t size) {
    (void)size; // this board has no separate pool
    return nullptr;
}

ZeliHalMemoryHeapTrackMode zeli_hal_memory_get_heap_track_mode(void) {
    return track_mode;
}

void zeli_hal_memory_set_heap_track_mode(ZeliHalMemoryHeapTrackMode mode) {
    track_mode = mode;
}
