// The updater-sim command line: what it refuses, with its reason and the bad-usage status, before any
// run starts.

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace {

constexpr int kExitUsage = 64;

struct Result {
    int status;
    std::string output; // standard output and standard error
};

Result run(const std::string& args) {
    FILE* p = popen(("'" UPDATER_SIM_EXE "' " + args + " 2>&1").c_str(), "r");
    Result r;
    char buf[4096];
    size_t n;
    while((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        r.output.append(buf, n);
    }
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(UpdaterSimCli, RefusesABadCommandLineWithItsReason) {
    const std::string dir = make_temp_folder("updater-sim-cli");
    const std::string file = dir + "/plain";
    std::ofstream(file) << "not a device folder";
    const struct {
        std::string args;
        std::string reason;
    } cases[] = {
        {"--device '" + file + "'", "updater-sim: --device " + file + ": not a folder\n"},
        {"--device", "updater-sim: --device needs a folder\n"},
        {"--until 0", "updater-sim: --until needs a positive number of seconds\n"},
        {"--frobnicate", "updater-sim: unknown option --frobnicate\n"},
        {"--screens", "updater-sim: --screens needs a folder\n"},
        {"--headless --window",
         "updater-sim: --headless shows no screens: it takes neither --screens nor --window\n"},
        // A value a model refuses brings the form it takes and what the entry does.
        {"--fault flash-error=5:zzz", "updater-sim: --fault: fault flash-error=5:zzz: the value is not "
                                      "N[-M][:FLAG]; flash operations N to M "
                                      "fail with FLAG (operr, progerr, wrperr, pgaerr, sizerr, pgserr)\n"},
        {"--fault card-read-error=x",
         "updater-sim: --fault: fault card-read-error=x: the value is not BLOCK; reading that block"},
    };
    for(const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, kExitUsage) << c.args << "\n" << r.output;
        EXPECT_EQ(r.output.rfind(c.reason, 0), 0u) << c.args << "\n" << r.output;
    }
    remove_folder(dir);
}

} // namespace
