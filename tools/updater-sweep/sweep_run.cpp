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
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kStatusReset = 0;    // updater-sim: the device reset itself, the update completed
constexpr int kStatusPowerOff = 5; // updater-sim: the device powered off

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

bool sweep_totals_parse(const std::string& err, SweepTotals* totals) {
    bool found = false;
    std::stringstream ss(err);
    for(std::string line; std::getline(ss, line);) {
        unsigned long long flash = 0, card = 0;
        double simulated = 0;
        if(sscanf(line.c_str(), "updater-sim: models: %llu flash operations, %llu card blocks written",
                  &flash, &card) == 2) {
            totals->flash_operations = flash;
            totals->card_blocks_written = card;
            found = true;
        } else if(sscanf(line.c_str(), "simulation speed: %lf s simulated", &simulated) == 1) {
            totals->simulated_s = simulated;
        }
    }
    return found;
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

SweepResult sweep_run_case(const SweepSetup& setup, const SweepFolderState& reference, uint64_t point,
                           std::mutex& judge_lock) {
    SweepResult result;
    result.kind = setup.kind;
    result.point = point;
    result.reproduce = setup.reproduce + " --case " + std::to_string(point);
    const std::string name = sweep_case_name(setup.kind, point);
    const std::string folder =
        setup.work + "/cases/" + std::string(sweep_kind_name(setup.kind)) + "-" + std::to_string(point);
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
    std::vector<std::string> base = {setup.sim, "--device", device};
    if(setup.until_s > 0) {
        char until[32];
        snprintf(until, sizeof(until), "%.3f", setup.until_s);
        base.insert(base.end(), {"--until", until});
    }
    std::vector<std::string> cut = base;
    cut.insert(cut.end(), {"--fault", name});
    const std::vector<std::string>& completion = base;
    result.cut_status = sweep_spawn(cut, folder + "/cut.out", folder + "/cut.err");
    if(result.cut_status < 0) {
        result.failures.push_back("updater-sim could not be started: " + setup.sim);
        result.logs = folder;
        return result;
    }
    if(result.cut_status != kStatusPowerOff) {
        result.failures.push_back(
            "the interrupted run ended with status " + std::to_string(result.cut_status) + ", not " +
            std::to_string(kStatusPowerOff) + " (powered off): " + sweep_last_line(folder + "/cut.err"));
    }
    if(point != setup.skip_completion) {
        result.completion_status =
            sweep_spawn(completion, folder + "/completion.out", folder + "/completion.err");
        if(result.completion_status != kStatusReset) {
            result.failures.push_back(
                "the power-on after the cut ended with status " + std::to_string(result.completion_status) +
                ", not 0 (the update completed): " + sweep_last_line(folder + "/completion.err"));
        }
    }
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
        commands << "# the interrupted run, then the power-on that must complete the update, on a copy of "
                 << setup.device << " at " << device << "\n"
                 << command_line(cut) << "\n"
                 << command_line(completion) << "\n";
    }
    return result;
}
