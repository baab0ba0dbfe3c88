#pragma once
// Ctrl-C during a run of updater-sim: the interrupt signal (SIGINT) ends the simulated run where it is, as
// a power cut at that moment would (the device folder keeps what the models wrote), and the tool still
// prints what it prints after every run. A second interrupt ends the process at once.
//
// The signal is taken by a host thread of its own (sigwait), never by a handler: ending the run takes the
// kernel's lock, which a signal handler must not. The thread schedules a hardware event at the current
// time whose handler ends the run with KernExitInterrupted.

// Blocks SIGINT in the process and starts the thread that waits for it. Call before any other thread is
// started, so that every thread inherits the blocked signal.
void run_interrupt_arm(void);

// The boot's hook before the scheduler starts (FirmwareBootConfig.before_scheduler): an interrupt that came
// before the kernel could take events ends the run as soon as it starts.
void run_interrupt_before_scheduler(void* context);

// After the run: stops the thread and unblocks SIGINT again (a later one ends the process as usual).
void run_interrupt_disarm(void);

// Whether an interrupt came while armed.
bool run_interrupt_requested(void);
