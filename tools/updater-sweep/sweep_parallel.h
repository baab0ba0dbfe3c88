#pragma once
// The cases of a sweep through GNU parallel instead of the built-in pool: every case is one self-contained
// command line (this tool with --case N), so parallel's own options spread them over other machines
// (--sshloginfile, with the work folder on a file system they share) as well as over local slots.

#include "sweep_case.h"

#include <stdint.h>

#include <string>
#include <vector>

// Writes WORK/parallel-cases.txt, one line per point: `case_command` --case N --json WORK/parts/N.jsonl,
// runs `parallel --jobs JOBS ARGS :::: WORK/parallel-cases.txt` through the shell (its output in
// WORK/parallel.out and .err), and reads each case's result back from its part. A case without a result
// fails with the reason. False with `error` when parallel could not run at all.
bool sweep_parallel_run(const std::string& case_command, const std::vector<uint64_t>& points, SweepKind kind,
                        uint64_t jobs, const std::string& args, const std::string& work,
                        std::vector<SweepResult>* results, std::string* error);
