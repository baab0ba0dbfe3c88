#pragma once
// Runs one power-on of the firmware in a child process, so that every run starts from fresh static memory
// as after a reset, and returns how it ended with everything the console received.
//
// Two backends implement these calls; a test chooses one by what it links. `firmware_test_support` boots
// the host image: the whole simulated device, its service table, its device folder. `port_test_support`
// boots the core over the thin test port: no hardware, no models; the console is what the log delivers.
// The port refuses (the test fails, naming the option) what it cannot honour: a device folder, service
// tables, start-up hooks, the debug flag, an attached debugger.
//
// Code may run before the scheduler; assertions made inside the child (on any simulated thread) fail the
// run, which the parent reports.

#include "host_kernel.h"
#include "pellin.h"
#include "temp_folder.h"
#include "zeli_hal_memory.h"

#include <functional>
#include <string>
#include <vector>

struct FirmwareRun {
    KernExit exit = KernExitNone;
    bool crashed = false;
    std::string console; // what the console received, exactly as sent
    std::string report;  // kernel diagnostics
    bool child_ok = false;
    std::string failure; // how the child failed, when it did

    bool console_has(const std::string& text) const {
        return console.find(text) != std::string::npos;
    }
    // Console lines with their "\r\n" removed.
    std::vector<std::string> lines() const;
};

struct FirmwareRunOptions {
    std::string device_folder; // empty: a fresh temporary folder, removed afterwards
    uint64_t time_limit_ms = 600000;
    bool set_debug_flag = false;
    bool debugger_attached = false;
    std::vector<PellinInternalApplication> services; // the image's own table when empty and no hooks given
    std::vector<PellinInternalOnStartHook> hooks;
    bool custom_tables = false;
    std::function<void()> before_scheduler;
    // The back panel's controller model flags commands it would ignore or misread; a run with any fails
    // unless the test expects them (and checks them itself).
    bool panel_violations_expected = false;
};

FirmwareRun firmware_run(const FirmwareRunOptions& options);

// A service named "Test" (application id "test", 8 KiB of stack) whose body is `body`, started by the "Init"
// thread; after it returns the run ends (KernExitHalt is not used for this: the run ends as a
// time-limit-free "finished" with exit KernExitNone).
FirmwareRun firmware_run_service(std::function<void()> body, FirmwareRunOptions options = {});

// Ends the run from a test body.
[[noreturn]] void firmware_run_finish(void);

// Chooses the board's heap-tracking mode for the threads created from now on (inside a run).
void firmware_run_set_heap_track_mode(ZeliHalMemoryHeapTrackMode mode);
