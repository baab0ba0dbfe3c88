#pragma once
// How control leaves the running image: a processor reset, a halt for the debugger, or a jump to another
// image. On the host each of them ends the run with its own exit status.

#include <stdbool.h>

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
// Host builds: a test or the simulator says whether a debugger is attached.
void zeli_hal_cortex_set_debugger_attached(bool attached);

// The board's decision after a crash report: true resets, false halts.
bool zeli_crash_handler(bool debug);
// Host builds: whether this run printed a crash report.
bool zeli_hal_cortex_crashed(void);
void zeli_hal_cortex_reset_crash_note(void);
