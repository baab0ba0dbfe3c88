#pragma once
// How control leaves the running image: a processor reset, a halt for the debugger, or a jump to another
// image; and what the core tells the crash report.

#include <stdbool.h>
#include <stdint.h>

typedef enum {
    ZeliHalCortexJumpDFU = 0,
    ZeliHalCortexJumpSRAM = 1,
    ZeliHalCortexJumpFlash = 2,
} ZeliHalCortexJumpType;

[[noreturn]] void zeli_hal_power_reset(void);
[[noreturn]] void zeli_hal_cortex_system_reset(void);
[[noreturn]] void zeli_hal_cortex_halt(void);
[[noreturn]] void zeli_hal_cortex_jump(ZeliHalCortexJumpType type);

// The core's debug-enable status: whether a debugger is attached.
bool zeli_hal_cortex_is_debugger_attached(void);

// The board's decision after a crash report: true resets, false halts.
bool zeli_crash_handler(bool debug);
// r0..r11 and lr of the code that called the crash report, into `registers` (13 words), for the report and
// for a debugger.
void zeli_hal_cortex_capture_registers(volatile uint32_t* registers);
