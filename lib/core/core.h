#pragma once
// Start-up of the core runtime and the hand-over to the scheduler.

#include "kern.h"

// Threads, logging and the record registry; before the scheduler, not from an interrupt.
void zeli_init(void);
// Starts the scheduler; returns only if the scheduler stops.
void zeli_run(void);
// Turns the calling thread into the reaper of finished threads. Never returns.
[[noreturn]] void zeli_background(void);

// What the kernel asks of the runtime: memory for its own tasks, its assertion path.
KernHooks zeli_kernel_hooks(void);
