#pragma once
// Instructions counted by callgrind in a benchmark that runs itself as the measured side.
//
// The measured side is the same program started as `SELF --work KIND N`: it does its set-up, then runs
// the work N times between CALLGRIND_START_INSTRUMENTATION and CALLGRIND_STOP_INSTRUMENTATION (valgrind
// starts with instrumentation off). Two runs, with 1 and with 1 + N repetitions, give the cost of one
// repetition without what the first one pays once.

#include <valgrind/callgrind.h>

struct CallgrindFigure {
    long first; // instructions of the run with one repetition
    long per;   // instructions per further repetition
};

// Runs `self --work kind reps` under callgrind; the instructions counted, or -1 (valgrind missing, the
// measured side failed, nothing counted). `tag` names the temporary output file; `options` are further
// valgrind options (e.g. --toggle-collect=FUNCTION to count only inside one function and its callees).
long callgrind_count(const char* self, const char* tag, const char* kind, int reps, const char* options = "");

// Both runs; false (with a message on standard error) when either counted nothing.
bool callgrind_per_repetition(const char* self, const char* tag, const char* kind, int reps,
                              CallgrindFigure* out, const char* options = "");
