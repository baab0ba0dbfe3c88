#pragma once
// What the backends of test_run.h share: the child process of a run and how its end reaches the parent,
// the refusal of options a backend cannot honour, and the body of the test service.

#include "test_run.h"

#include <cstdint>
#include <functional>
#include <string>

// How a run ended, as the child saw it.
struct ChildRun {
    KernExit exit = KernExitNone;
    bool crashed = false;
    std::string console;
    std::string report;
};

// Runs `boot` (one power-on) in a forked child and returns the run as the parent sees it; a failed
// assertion in the child, a sanitizer's report or a signal makes `child_ok` false.
FirmwareRun run_in_child(const std::function<ChildRun()>& boot);

// A run that did not take place because the backend cannot do what it was asked: the test fails with
// `why`.
FirmwareRun refuse_run(const std::string& why);

// The test service of firmware_run_service: its entry runs the body given here, then ends the run.
void set_test_service_body(std::function<void()> body);
PellinInternalApplication test_service(void);
