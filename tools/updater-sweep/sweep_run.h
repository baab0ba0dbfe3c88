#pragma once
// The runs of a sweep: updater-sim in a child process on a copy of the device folder, the reference run
// that gives the count of cut points and the expected end state, and one case (the interrupted run, the
// power-on after it, the judge).

#include "sweep_case.h"
#include "sweep_judge.h"
#include "sweep_list.h"

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

// Runs argv[0] with `argv`, standard input from /dev/null and standard output and error into the files.
// Returns the exit status, 128 + the signal's number when a signal ended the child, -1 when it could not
// start.
int sweep_spawn(const std::vector<std::string>& argv, const std::string& out_path,
                const std::string& err_path);

// The uninterrupted run on its own copy of `device` in `work`/reference/: the figures the cases are chosen
// from and the state every case must reach. A completed reference is reused (`work`/reference/totals.txt).
// False with a reason when the run did not complete the update on sound volumes.
bool sweep_reference_run(const std::string& sim, const std::string& device, const std::string& work,
                         SweepTotals* totals, std::string* error);

struct SweepSetup {
    std::string sim;              // the updater-sim binary
    std::string device;           // the device folder every case starts from; never run on itself
    std::string work;             // cases/<case>/ below it
    double until_s = 0;           // time limit of each run (0: none), against a run that never ends
    uint64_t skip_completion = 0; // this case leaves out its completion run, so its judge must fail
    std::string reproduce;        // the command that runs one case alone, up to its point
};

// Runs one case: the faulted run, then, unless it completed the update, the power-on after it. Judges how
// they ended (sweep_judge_runs) and the folder against the reference state, then runs the outside
// checkers on both card partitions (sweep_fsck). `judge_lock` serialises the judge (the file-system
// layer's drive is process-wide). A passing case's folder is removed; a failing one keeps its device
// folder, the runs' output and a commands.txt with the updater-sim command lines.
SweepResult sweep_run_case(const SweepSetup& setup, const SweepFolderState& reference, const SweepCase& c,
                           std::mutex& judge_lock);

// `s` as one word of a shell command line.
std::string sweep_shell_quote(const std::string& s);

// The last non-empty line of a file, for failure reasons.
std::string sweep_last_line(const std::string& path);
