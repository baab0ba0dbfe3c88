#include "callgrind_count.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

long callgrind_count(const char* self, const char* tag, const char* kind, int reps, const char* options) {
    const std::string out = (std::filesystem::temp_directory_path() /
                             (std::string(tag) + "-" + std::to_string(getpid()) + "-" + kind + ".out"))
                                .string();
    const std::string cmd = std::string("valgrind --tool=callgrind --instr-atstart=no ") + options +
                            " --callgrind-out-file=" + out + " " + self + " --work " + kind + " " +
                            std::to_string(reps) + " >/dev/null 2>&1";
    const int status = system(cmd.c_str());
    long total = -1;
    if(status == 0) {
        std::ifstream in(out);
        std::string line;
        while(std::getline(in, line)) {
            if(line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) {
                total = atol(line.c_str() + line.find(':') + 1);
            }
        }
    } else {
        fprintf(stderr, "bench: %s failed (is valgrind installed?)\n", cmd.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    return total;
}

bool callgrind_per_repetition(const char* self, const char* tag, const char* kind, int reps,
                              CallgrindFigure* out, const char* options) {
    const long one = callgrind_count(self, tag, kind, 1, options);
    const long many = callgrind_count(self, tag, kind, 1 + reps, options);
    if(one <= 0 || many <= one) {
        fprintf(stderr, "bench: no instructions counted for %s\n", kind);
        return false;
    }
    out->first = one;
    out->per = (many - one) / reps;
    return true;
}
