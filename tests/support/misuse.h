#pragma once
// Misuse of an API on the simulated device: the body runs as the "Test" service of a fresh boot and must stop
// the system with a crash report instead of returning.
//
// A test file names its cases in a table and instantiates the fixture over it:
//
//     class RecordMisuse : public MisuseTest {};
//     TEST_P(RecordMisuse, StopsTheSystem) { expect_stops_the_system(); }
//     INSTANTIATE_TEST_SUITE_P(Cases, RecordMisuse, testing::Values(MisuseCase{...}, ...), misuse_case_name);

#include "test_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

struct MisuseCase {
    const char* name; // the case's part of the test name
    void (*body)();
    const char* message = "zeli_check failed"; // of the crash report; null: any
    const char* origin = "Test";               // who the crash report names, e.g. "ISR 40"; null: anyone
};

// Runs `body` as the "Test" service and checks that the run stopped the system: a crash report, a reset, and
// no assertion failed inside. Returns the run for further checks.
FirmwareRun run_misuse(std::function<void()> body);

// The crash report's line without its colour, e.g. "[Test] zeli_check failed"; empty when there is none.
std::string crash_line(const FirmwareRun& run);

// Checks the origin and the message of the run's crash report; a null one may be anything.
void expect_crash_report(const FirmwareRun& run, const char* origin, const char* message);

class MisuseTest : public testing::TestWithParam<MisuseCase> {
  protected:
    // Runs the case and checks its crash report.
    FirmwareRun expect_stops_the_system();
};

std::string misuse_case_name(const testing::TestParamInfo<MisuseCase>& info);

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const MisuseCase& misuse, std::ostream* out);
