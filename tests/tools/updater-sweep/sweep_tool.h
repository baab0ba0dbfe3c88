#pragma once
// updater-sweep run from a test as a shell command on a small device (a few KiB per component), and its
// reports read back. The suite's folder holds the device and every work folder; it goes at the end.

#include "sim_run.h"
#include "sweep_case.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef UPDATER_SWEEP_EXE
#error "UPDATER_SWEEP_EXE names the updater-sweep binary"
#endif

struct ToolRun {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for(std::string line; std::getline(ss, line);) {
        if(!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

inline std::vector<SweepResult> results_of(const std::string& path) {
    std::vector<SweepResult> results;
    for(const std::string& line : lines_of(slurp(path))) {
        SweepResult r;
        EXPECT_TRUE(sweep_result_parse(line, &r)) << line;
        results.push_back(r);
    }
    return results;
}

inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

class SweepToolTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        root = new std::string(make_temp_folder("updater-sweep"));
        make_device(*root + "/device", small_spec());
    }
    static void TearDownTestSuite() {
        remove_folder(*root);
        delete root;
        root = nullptr;
    }
    // Runs a shell command line; its standard error goes to a file of the shared folder.
    static ToolRun shell(const std::string& command) {
        ToolRun r;
        const std::string err_file = *root + "/stderr.txt";
        FILE* p = popen((command + " 2>'" + err_file + "'").c_str(), "r");
        char buf[4096];
        for(size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) {
            r.out.append(buf, n);
        }
        const int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.err = slurp(err_file);
        return r;
    }
    // The tool on the small device; the work folder (and so the reference run) is shared by the tests.
    static ToolRun sweep(const std::string& args, const std::string& work = "work") {
        return shell(std::string(UPDATER_SWEEP_EXE) + " --device '" + *root + "/device' --work '" + *root +
                     "/" + work + "' --jobs 4 " + args);
    }
    static inline std::string* root = nullptr;
};
