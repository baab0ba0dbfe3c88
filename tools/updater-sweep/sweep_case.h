#pragma once
// The cases of a sweep and their results: which cut points a sweep runs, a result as one JSON line, and
// the JUnit XML report of a whole sweep.

#include <stdint.h>

#include <string>
#include <vector>

enum SweepKind {
    SweepKindFlashPowerCut, // flash-power-cut=N: the N-th flash operation cuts the power
    SweepKindCardPowerCut,  // card-power-cut=N: the N-th block written to the card cuts the power
};

// "flash-power-cut" / "card-power-cut"; false for another name.
bool sweep_kind_parse(const std::string& name, SweepKind* kind);
const char* sweep_kind_name(SweepKind kind);

// The cut points 1..total, every `every`-th from 1 (1: all of them); then, when `sample` is not 0 and
// smaller than what is left, `sample` of them chosen by a generator seeded with `seed`, in ascending
// order. The same arguments give the same list on every host.
std::vector<uint64_t> sweep_case_points(uint64_t total, uint64_t every, uint64_t sample, uint64_t seed);

struct SweepResult {
    SweepKind kind = SweepKindFlashPowerCut;
    uint64_t point = 0;
    int cut_status = -1;               // updater-sim's status for the interrupted run (5: powered off)
    int completion_status = -1;        // for the power-on after it (0: the update completed); -1: not run
    std::vector<std::string> failures; // empty: the case passed
    std::string reproduce;             // a command line that runs this case alone
    std::string logs;                  // the folder kept for a failing case, "" for a passing one
};

// "flash-power-cut=17"
std::string sweep_case_name(SweepKind kind, uint64_t point);

// One line of JSON, without the newline.
std::string sweep_result_json(const SweepResult& result);
// Reads a line written by sweep_result_json; false for anything else.
bool sweep_result_parse(const std::string& line, SweepResult* result);

// The JUnit XML of a sweep: one test suite, one test case per result, a failure element for each failing
// case with its reasons, its reproduce command and where its logs are.
std::string sweep_junit(SweepKind kind, const std::vector<SweepResult>& results);
