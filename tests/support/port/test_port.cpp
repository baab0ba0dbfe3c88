// The board under unit tests that need the core runtime but no hardware: a heap region, no permanent pool,
// no debugger, no persistent record, no identity blocks. A crash resets, as the device does with no debugger
// attached and the debug flag clear: inside a kernel run the run ends with a reset, outside one the process
// aborts. The RTOS is the host kernel; no peripheral or part model is linked.

#include "core/memmgr.h"
#include "host_kernel.h"
#include "test_port.h"
#include "version/version.h"
#include "zeli_hal_cortex.h"
#include "zeli_hal_memory.h"
#include "zeli_hal_nvm.h"
#include "zeli_hal_version.h"

#include <cstdint>
#include <cstdlib>

// The device's heap size, so that heap figures read as they do on the device.
alignas(8) static uint8_t port_heap[MEMMGR_HEAP_SIZE];

ZeliHalMemoryRegion zeli_hal_memory_get_region(size_t index) {
    if(index != 0) {
        return ZeliHalMemoryRegion{nullptr, 0};
    }
    return ZeliHalMemoryRegion{port_heap, sizeof(port_heap)};
}

void* zeli_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

static ZeliHalMemoryHeapTrackMode track_mode = ZeliHalMemoryHeapTrackModeNone;

ZeliHalMemoryHeapTrackMode zeli_hal_memory_get_heap_track_mode(void) {
    return track_mode;
}

void zeli_hal_memory_set_heap_track_mode(ZeliHalMemoryHeapTrackMode mode) {
    track_mode = mode;
}

bool zeli_hal_cortex_is_debugger_attached(void) {
    return false;
}

void zeli_hal_cortex_capture_registers(volatile uint32_t* registers) {
    for(int i = 0; i < 13; i++) {
        registers[i] = 0;
    }
}

static bool crashed = false;

// Neither a debugger nor a persistent debug flag can ask for a halt here: the crash resets.
bool zeli_crash_handler(bool debug) {
    (void)debug;
    crashed = true;
    return true;
}

bool zeli_hal_cortex_crashed(void) {
    return crashed;
}

// No persistent record keeps the message across the reset.
void zeli_hal_nvm_set_fault_message(const char* message) {
    (void)message;
}

[[noreturn]] static void port_stop(KernExit exit) {
    if(kern_is_started()) {
        kern_end_run(exit);
    }
    std::abort();
}

void zeli_hal_power_reset(void) {
    port_stop(KernExitReset);
}

void zeli_hal_cortex_halt(void) {
    port_stop(KernExitHalt);
}

// No identity blocks are programmed: the board reports the image's own target, as the device does then.
uint8_t zeli_hal_version_get_hw_target(void) {
    return version_get_target(version_get());
}
