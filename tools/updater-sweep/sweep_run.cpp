#include "sweep_run.h"

#include "sweep_copy.h"
#include "sweep_fsck.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kStatusReset = 0; // updater-sim: the device reset itself, the update completed

} // namespace

std::string sweep_shell_quote(const std::string& s) {
    if(!s.empty() &&
       s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./=:,+") ==
           std::string::npos) {
        return s;
    }
    std::string out = "'";
    for(char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

namespace {

std::string command_line(const std::vector<std::string>& argv) {
    std::string line;
    for(const std::string& a : argv) {
        line += (line.empty() ? "" : " ") + sweep_shell_quote(a);
    }
    return line;
}

} // namespace

int sweep_spawn(const std::vector<std::string>& argv, const std::string& out_path,
                const std::string& err_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for(std::string& a : args) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if(spawned != 0) {
        return -1;
    }
    int status = 0;
    while(waitpid(pid, &status, 0) < 0) {
        if(errno != EINTR) {
            return -1;
        }
    }
    if(WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status); // as a shell reports it
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sweep_last_line(const std::string& path) {
    std::ifstream in(path);
    std::string last;
    for(std::string line; std::getline(in, line);) {
        if(!line.empty()) {
            last = line;
        }
    }
    return last;
}

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

bool sweep_reference_run(const std::string& sim, const std::string& device, const std::string& work,
                         SweepTotals* totals, std::string* error) {
    const std::string folder = work + "/reference";
    const std::string done = folder + "/totals.txt";
    if(fs::exists(done) && sweep_totals_parse(slurp(done), totals)) {
        return true;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    if(!sweep_copy_folder(device, folder + "/device", error)) {
        *error = "cannot copy the device folder: " + *error;
        return false;
    }
    const int status =
        sweep_spawn({sim, "--device", folder + "/device"}, folder + "/run.out", folder + "/run.err");
    if(status != kStatusReset) {
        *error = "the uninterrupted run ended with status " + std::to_string(status) +
                 " instead of completing the update (its output: " + folder + "/run.out, run.err)";
        return false;
    }
    const std::string err = slurp(folder + "/run.err");
    if(!sweep_totals_parse(err, totals)) {
        *error = "the uninterrupted run did not report the models' counts (" + folder + "/run.err)";
        return false;
    }
    // The reference must itself be a completed update on sound volumes.
    const SweepFolderState state = sweep_folder_read(folder + "/device");
    std::vector<std::string> problems = state.problems;
    if(state.card[1].count(std::string(kSweepSessionFile).substr(4))) {
        problems.push_back(std::string("the session file ") + kSweepSessionFile + " is still there");
    }
    for(const std::string& f : sweep_fsck(folder + "/device/card.img", folder)) {
        problems.push_back(f);
    }
    if(!problems.empty()) {
        *error = "the uninterrupted run's device folder is not a completed update: " + problems.front();
        return false;
    }
    // Its figures, for a sweep run again on the same work folder.
    std::ofstream(done) << err;
    return true;
}

SweepResult sweep_run_case(const SweepSetup& setup, const SweepFolderState& reference, const SweepCase& c,
                           std::mutex& judge_lock) {
    SweepResult result;
    result.kind = c.kind;
    result.point = c.point;
    result.name = c.name;
    result.reproduce = setup.reproduce + " --case " + std::to_string(c.point);
    const std::string folder = setup.work + "/cases/" + std::string(sweep_kind_name(c.kind)) + "-" +
                               std::to_string(c.point) + (c.by_time ? "ms" : "");
    const std::string device = folder + "/device";
    std::error_code ec;
    fs::remove_all(folder, ec); // what an earlier, interrupted sweep left of this case
    fs::create_directories(folder, ec);
    std::string error;
    if(!sweep_copy_folder(setup.device, device, &error)) {
        result.failures.push_back("the device folder could not be copied: " + error);
        result.logs = folder;
        return result;
    }
    const std::vector<std::string> base = {setup.sim, "--device", device};
    std::vector<std::string> completion = base;
    if(setup.until_s > 0) {
        char until[32];
        snprintf(until, sizeof(until), "%.3f", setup.until_s);
        completion.insert(completion.end(), {"--until", until});
    }
    // A cut at a moment is the time limit of its run; every other faulted run has the usual one.
    std::vector<std::string> cut = c.by_time ? base : completion;
    cut.insert(cut.end(), c.args.begin(), c.args.end());
    SweepRuns runs;
    runs.fault_status = sweep_spawn(cut, folder + "/cut.out", folder + "/cut.err");
    result.cut_status = runs.fault_status;
    if(runs.fault_status < 0) {
        result.failures.push_back("updater-sim could not be started: " + setup.sim);
        result.logs = folder;
        return result;
    }
    runs.fault_last = sweep_last_line(folder + "/cut.err");
    runs.error = sweep_update_error(slurp(folder + "/cut.err"));
    result.error = runs.error;
    const bool completed = runs.fault_status == kStatusReset;
    if(!completed && c.point != setup.skip_completion) {
        runs.completion_status =
            sweep_spawn(completion, folder + "/completion.out", folder + "/completion.err");
        runs.completion_last = sweep_last_line(folder + "/completion.err");
    }
    result.completion_status = runs.completion_status;
    result.failures = sweep_judge_runs(c, runs);
    {
        std::lock_guard<std::mutex> hold(judge_lock);
        const SweepFolderState outcome = sweep_folder_read(device);
        for(const std::string& f : sweep_judge(reference, outcome)) {
            result.failures.push_back(f);
        }
    }
    for(const std::string& f : sweep_fsck(device + "/card.img", folder)) {
        result.failures.push_back(f);
    }
    if(result.failures.empty()) {
        fs::remove_all(folder, ec);
    } else {
        result.logs = folder;
        std::ofstream commands(folder + "/commands.txt");
        commands << "# the faulted run, then the power-on that must complete the update, on a copy of "
                 << setup.device << " at " << device << "\n"
                 << command_line(cut) << "\n";
        if(!completed) {
            commands << command_line(completion) << "\n";
        }
    }
    return result;
}
