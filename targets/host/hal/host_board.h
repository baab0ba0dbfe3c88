#pragma once
// What only the host board has beside the board interface: the controls a test or the simulator uses to set
// up a run and to read how it went. No firmware file includes this header.

#include "zeli_hal_fault.h"
#include "zeli_hal_memory.h"

#include <stdbool.h>
#include <stdint.h>

// Whether a debugger is attached (the core's debug-enable status the firmware reads).
void zeli_hal_cortex_set_debugger_attached(bool attached);
// Whether this run printed a crash report, and forgetting it before the next run.
bool zeli_hal_cortex_crashed(void);
void zeli_hal_cortex_reset_crash_note(void);

// Lets a test image choose the heap-tracking mode.
void zeli_hal_memory_set_heap_track_mode(ZeliHalMemoryHeapTrackMode mode);

// On the host a fault is raised by a test or a fault plan: the handler then runs in interrupt context with
// the status the core would report. Raises a fault now: the status bits and, where the status says it is
// valid, the faulting address.
void zeli_hal_fault_raise(ZeliHalFault fault, uint32_t status, uint32_t address);

// Real memory faults of firmware code (a null pointer, a task's stack overflow) raise the fault the core
// would take, on the faulting task, from now on (see kern_set_memory_fault_handler).
void zeli_hal_fault_catch_memory_faults(void);

// Clock security: the external high-speed oscillator failed (non-maskable interrupt), or the low-speed one
// was reported failed (tamper interrupt) while it is or is not still running.
void zeli_hal_fault_raise_hse_css(void);
void zeli_hal_fault_raise_lse_css(bool lse_ready);
