#include "sweep_parallel.h"

#include "sweep_run.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

bool sweep_parallel_run(const std::string& case_command, const std::vector<uint64_t>& points, SweepKind kind,
                        uint64_t jobs, const std::string& args, const std::string& work,
                        std::vector<SweepResult>* results, std::string* error) {
    const std::string parts = work + "/parts";
    const std::string list = work + "/parallel-cases.txt";
    std::error_code ec;
    fs::remove_all(parts, ec);
    fs::create_directories(parts, ec);
    {
        std::ofstream out(list, std::ios::trunc);
        for(uint64_t p : points) {
            out << case_command << " --case " << p << " --json "
                << sweep_shell_quote(parts + "/" + std::to_string(p) + ".jsonl") << "\n";
        }
        if(!out.good()) {
            *error = "cannot write " + list;
            return false;
        }
    }
    // parallel runs each line of the list as a command; its options after --jobs take precedence.
    const std::string command =
        "parallel --jobs " + std::to_string(jobs) + " " + args + " :::: " + sweep_shell_quote(list);
    const int status =
        sweep_spawn({"/bin/sh", "-c", command}, work + "/parallel.out", work + "/parallel.err");
    // 1 to 100: that many jobs failed (a failing case exits 1); beyond, parallel itself failed.
    if(status < 0 || status > 100) {
        *error = "GNU parallel ended with status " + std::to_string(status) + ": " +
                 sweep_last_line(work + "/parallel.err") + " (" + command + ")";
        return false;
    }
    for(uint64_t p : points) {
        SweepResult r;
        std::ifstream in(parts + "/" + std::to_string(p) + ".jsonl");
        std::string line;
        if(!std::getline(in, line) || !sweep_result_parse(line, &r) || r.point != p || r.kind != kind) {
            r = SweepResult{};
            r.kind = kind;
            r.point = p;
            r.failures.push_back("the case reported no result through GNU parallel (" + work +
                                 "/parallel.err)");
        }
        results->push_back(r);
    }
    fs::remove_all(parts, ec);
    return true;
}
