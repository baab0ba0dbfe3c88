#pragma once
// The cases of a sweep and their results: which cut points a sweep runs, a result as one JSON line, and
// the JUnit XML report of a whole sweep. A case is named by what it does to the update (the fault plan
// it runs with, or the moment of its power cut); a sweep run again reuses the results of the names it
// has already judged.

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

enum SweepKind {
    SweepKindFlashPowerCut,  // flash-power-cut=N: the N-th flash operation cuts the power
    SweepKindCardPowerCut,   // card-power-cut=N: the N-th block written to the card cuts the power
    SweepKindCoprocPowerCut, // the power fails in a co-processor upload: at its N-th Kermit packet
                             // (coproc-power-cut=N) or at the N-th millisecond since power-on (--until)
    SweepKindLineFaults,     // the co-processor's line loses, doubles and corrupts characters; N: the seed
    SweepKindPlans,          // the N-th fault plan of a list
};

// "flash-power-cut", "card-power-cut", "coproc-power-cut", "line-faults", "plans"; false for another name.
bool sweep_kind_parse(const std::string& name, SweepKind* kind);
const char* sweep_kind_name(SweepKind kind);

// The cut points 1..total, every `every`-th from 1 (1: all of them); then, when `sample` is not 0 and
// smaller than what is left, `sample` of them chosen by a generator seeded with `seed`, in ascending
// order. The same arguments give the same list on every host.
std::vector<uint64_t> sweep_case_points(uint64_t total, uint64_t every, uint64_t sample, uint64_t seed);

// One case: its name, its number within the kind (the cut point, the millisecond, the seed, the plan's
// place in the list), and the arguments of its faulted run beyond the device folder.
struct SweepCase {
    SweepKind kind = SweepKindFlashPowerCut;
    uint64_t point = 0;
    std::string name;              // "flash-power-cut=17", "coproc-power-cut@3.868s", "coproc-drop=...,..."
    std::vector<std::string> args; // {"--fault", "flash-power-cut=17"}, {"--until", "3.868"}
    bool by_time = false;          // a power cut at a moment: the run ends at its time limit
};

struct SweepResult {
    SweepKind kind = SweepKindFlashPowerCut;
    uint64_t point = 0;
    std::string name;                  // the case's name
    int cut_status = -1;               // updater-sim's status for the faulted run (5: powered off)
    int completion_status = -1;        // for the power-on after it (0: the update completed); -1: not run
    std::string error;                 // the update's own error the faulted run ended with ("" for none)
    std::vector<std::string> failures; // empty: the case passed
    std::string reproduce;             // a command line that runs this case alone
    std::string logs;                  // the folder kept for a failing case, "" for a passing one
};

// "flash-power-cut=17": the name of a cut at a counted point (flash, card, co-processor packets).
std::string sweep_case_name(SweepKind kind, uint64_t point);

// One line of JSON, without the newline.
std::string sweep_result_json(const SweepResult& result);
// Reads a line written by sweep_result_json; false for anything else.
bool sweep_result_parse(const std::string& line, SweepResult* result);

// The results of one kind a JSON file already holds (a sweep run earlier), by case name; a file that is
// not there holds none.
std::map<std::string, SweepResult> sweep_results_read(const std::string& path, SweepKind kind);

// The JUnit XML of a sweep: one test suite, one test case per result, a failure element for each failing
// case with its reasons, its reproduce command and where its logs are.
std::string sweep_junit(SweepKind kind, const std::vector<SweepResult>& results);
