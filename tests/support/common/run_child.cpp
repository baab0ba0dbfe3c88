#include "run_child.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// Failed assertions of the running test so far (the child inherits the parent's).
int failed_parts() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    if(!info) {
        return 0;
    }
    const testing::TestResult* result = info->result();
    int failed = 0;
    for(int i = 0; i < result->total_part_count(); i++) {
        if(result->GetTestPartResult(i).failed()) {
            failed++;
        }
    }
    return failed;
}

} // namespace

std::vector<std::string> FirmwareRun::lines() const {
    std::vector<std::string> out;
    size_t pos = 0;
    while(pos < console.size()) {
        size_t end = console.find("\r\n", pos);
        if(end == std::string::npos) {
            out.push_back(console.substr(pos));
            break;
        }
        out.push_back(console.substr(pos, end - pos));
        pos = end + 2;
    }
    return out;
}

FirmwareRun run_in_child(const std::function<ChildRun()>& boot) {
    FirmwareRun run;
    std::string out_dir = make_temp_folder("run");
    fflush(stdout);
    fflush(stderr);
    const int failed_before = failed_parts();
    pid_t pid = fork();
    if(pid == 0) {
        ChildRun result = boot();
        write_file(out_dir + "/console", result.console);
        write_file(out_dir + "/report", result.report);
        // The top bit tells a finished run from a child that ended some other way (a sanitizer's report
        // exits with a small status of its own).
        int code = 0x80 | (int)result.exit | (result.crashed ? 0x10 : 0) |
                   (failed_parts() > failed_before ? 0x20 : 0);
        fflush(stdout);
        fflush(stderr);
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.console = read_file(out_dir + "/console");
    run.report = read_file(out_dir + "/report");
    remove_folder(out_dir);
    if(WIFEXITED(status) && (WEXITSTATUS(status) & 0x80)) {
        int code = WEXITSTATUS(status);
        run.exit = (KernExit)(code & 0x0F);
        run.crashed = code & 0x10;
        run.child_ok = !(code & 0x20);
        if(!run.child_ok) {
            run.failure = "an assertion failed inside the simulated run (see above)";
        }
    } else {
        run.child_ok = false;
        run.failure = WIFSIGNALED(status) ? "the child died of signal " + std::to_string(WTERMSIG(status))
                                          : "the child ended abnormally with status " +
                                                std::to_string(WEXITSTATUS(status)) + " (see above)";
    }
    return run;
}

FirmwareRun refuse_run(const std::string& why) {
    ADD_FAILURE() << why;
    FirmwareRun run;
    run.exit = KernExitHostError;
    run.failure = "the run was refused: " + why;
    return run;
}
