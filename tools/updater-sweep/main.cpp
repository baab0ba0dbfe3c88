// updater-sweep: runs an update once for every cut point of a kind (or a sample of them), each case on its
// own copy of the device folder, follows every interrupted run with the power-on that must complete the
// update, and judges each case against an uninterrupted reference run.

#include "demo_device.h"
#include "sweep_case.h"
#include "sweep_copy.h"
#include "sweep_fsck.h"
#include "sweep_judge.h"
#include "sweep_parallel.h"
#include "sweep_run.h"
#include "tool_cli.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef UPDATER_SIM_EXE
#error "UPDATER_SIM_EXE names the updater-sim binary"
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kExitPass = 0;
constexpr int kExitFail = 1;  // a case failed
constexpr int kExitError = 2; // the sweep itself could not run (see standard error)
// A bad command line ends with kToolExitUsage (64), through usage().

const char kUsage[] =
    "usage: updater-sweep --kind KIND [--device DIR] [--every N] [--sample K [--seed S]] [--jobs N]\n"
    "                     [--json FILE] [--junit FILE] [--work DIR] [--sim PATH] [--case N]\n"
    "                     [--parallel-args 'ARGS'] [--skip-completion N]\n"
    "\n"
    "  --kind KIND          flash-power-cut (the N-th flash operation cuts the power) or card-power-cut\n"
    "                       (the N-th block written to the card cuts the power); one case per N\n"
    "  --device DIR         the device folder every case starts from (it is only copied, never run);\n"
    "                       default: the demo device, made in the work folder\n"
    "  --every N            only every N-th cut point, from the first\n"
    "  --sample K           then K of those, chosen by --seed S (default 1)\n"
    "  --jobs N             cases run at the same time (default: the number of cores)\n"
    "  --json FILE          one JSON line per case (default WORK/results.jsonl); cases it already holds\n"
    "                       are not run again\n"
    "  --junit FILE         a JUnit XML report of the sweep\n"
    "  --work DIR           the sweep's folder (default ./sweep-work): the reference run, the case list\n"
    "                       (cases.txt), the folders of failing cases\n"
    "  --sim PATH           the updater-sim binary (default: the one built beside this tool)\n"
    "  --case N             run the case at cut point N alone (its JSON line goes to standard output,\n"
    "                       and to --json FILE when given), whatever the file holds\n"
    "  --parallel-args ARGS run the cases through GNU parallel with these options of its own (e.g.\n"
    "                       --sshloginfile FILE; the work folder must then be shared) instead of\n"
    "                       the built-in pool; each case is a command line of WORK/parallel-cases.txt\n"
    "  --skip-completion N  leave out case N's power-on after the cut, so that its judge must fail\n"
    "\n"
    "Exit status: 0 every case passed, 1 a case failed, 2 the sweep could not run, 64 bad command line.\n";

[[noreturn]] void usage(const std::string& message) {
    exit(tool_cli_usage_error("updater-sweep", message));
}

[[noreturn]] void fail(const std::string& message) {
    fprintf(stderr, "updater-sweep: %s\n", message.c_str());
    exit(kExitError);
}

uint64_t parse_count(const std::string& option, const std::string& text, uint64_t min) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = strtoull(text.c_str(), &end, 10);
    if(text.empty() || text[0] == '-' || *end != 0 || errno != 0 || n < min) {
        usage(option + " needs a whole number of at least " + std::to_string(min) + ", not \"" + text + "\"");
    }
    return n;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string format_duration(double seconds) {
    const long s = (long)(seconds + 0.5);
    char text[32];
    if(s >= 3600) {
        snprintf(text, sizeof(text), "%ldh%02ldm", s / 3600, s / 60 % 60);
    } else if(s >= 60) {
        snprintf(text, sizeof(text), "%ldm%02lds", s / 60, s % 60);
    } else {
        snprintf(text, sizeof(text), "%lds", s);
    }
    return text;
}

// The uninterrupted run on its own copy: the count of cut points and the state every case must reach.
// Kept in WORK/reference/ and used again by a resumed sweep.
SweepTotals reference_run(const std::string& sim, const std::string& device, const std::string& work) {
    const std::string folder = work + "/reference";
    const std::string done = folder + "/totals.txt";
    SweepTotals totals;
    if(fs::exists(done) && sweep_totals_parse(slurp(done), &totals)) {
        return totals;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    std::string error;
    if(!sweep_copy_folder(device, folder + "/device", &error)) {
        fail("cannot copy the device folder: " + error);
    }
    const int status =
        sweep_spawn({sim, "--device", folder + "/device"}, folder + "/run.out", folder + "/run.err");
    if(status != 0) {
        fail("the uninterrupted run ended with status " + std::to_string(status) +
             " instead of completing the update (its output: " + folder + "/run.out, run.err)");
    }
    const std::string err = slurp(folder + "/run.err");
    if(!sweep_totals_parse(err, &totals)) {
        fail("the uninterrupted run did not report the models' counts (" + folder + "/run.err)");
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
        fail("the uninterrupted run's device folder is not a completed update: " + problems.front());
    }
    std::ofstream(done) << "updater-sim: models: " << totals.flash_operations << " flash operations, "
                        << totals.card_blocks_written
                        << " card blocks written\nsimulation speed: " << totals.simulated_s
                        << " s simulated\n";
    return totals;
}

// Results already judged, by cut point, from the JSON file of an earlier run of the same sweep.
std::map<uint64_t, SweepResult> earlier_results(const std::string& path, SweepKind kind) {
    std::map<uint64_t, SweepResult> results;
    std::ifstream in(path);
    for(std::string line; std::getline(in, line);) {
        SweepResult r;
        if(sweep_result_parse(line, &r) && r.kind == kind) {
            results[r.point] = r;
        }
    }
    return results;
}

} // namespace

int main(int argc, char** argv) {
    std::string device, json, junit, sim = UPDATER_SIM_EXE, work = "sweep-work", kind_name;
    uint64_t every = 1, sample = 0, seed = 1, jobs = std::max(1u, std::thread::hardware_concurrency());
    uint64_t only_case = 0, skip_completion = 0;
    std::string parallel_args;
    bool use_parallel = false;
    bool seed_given = false;
    for(int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if(tool_cli_is_help(a)) {
            fputs(kUsage, stdout);
            return kExitPass;
        }
        static const char* const kOptions[] = {
            "--kind",  "--device", "--every", "--sample", "--seed",          "--jobs",           "--json",
            "--junit", "--work",   "--sim",   "--case",   "--parallel-args", "--skip-completion"};
        if(std::find(std::begin(kOptions), std::end(kOptions), a) == std::end(kOptions)) {
            usage(a.rfind("-", 0) == 0 ? "unknown option " + a : "unexpected argument " + a);
        }
        if(i + 1 >= argc) {
            usage(a + " needs a value");
        }
        const std::string v = argv[++i];
        if(a == "--kind") {
            kind_name = v;
        } else if(a == "--device") {
            device = v;
        } else if(a == "--every") {
            every = parse_count(a, v, 1);
        } else if(a == "--sample") {
            sample = parse_count(a, v, 1);
        } else if(a == "--seed") {
            seed = parse_count(a, v, 0);
            seed_given = true;
        } else if(a == "--jobs") {
            jobs = parse_count(a, v, 1);
        } else if(a == "--json") {
            json = v;
        } else if(a == "--junit") {
            junit = v;
        } else if(a == "--work") {
            work = v;
        } else if(a == "--sim") {
            sim = v;
        } else if(a == "--case") {
            only_case = parse_count(a, v, 1);
        } else if(a == "--parallel-args") {
            parallel_args = v;
            use_parallel = true;
        } else if(a == "--skip-completion") {
            skip_completion = parse_count(a, v, 1);
        } else {
            usage("unknown option " + a);
        }
    }
    SweepKind kind;
    if(kind_name.empty()) {
        usage("--kind is required");
    }
    if(!sweep_kind_parse(kind_name, &kind)) {
        usage("unknown kind " + kind_name + " (flash-power-cut or card-power-cut)");
    }
    if(seed_given && sample == 0) {
        usage("--seed chooses a sample: give --sample K with it");
    }
    if(!device.empty() && !fs::is_directory(device)) {
        usage("--device " + device + " is not a folder");
    }
    std::error_code ec;
    fs::create_directories(work, ec);
    if(!fs::is_directory(work)) {
        fail("cannot create the work folder " + work);
    }
    work = fs::absolute(work).lexically_normal().string();
    if(json.empty()) {
        // A case run alone adds to a results file only when one is named.
        json = only_case ? "/dev/null" : work + "/results.jsonl";
    }

    // The command line that runs one case alone: the same device, kind and judge, its own work folder.
    // This binary's own path (argv[0] may be a name found through PATH).
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    std::string reproduce = sweep_shell_quote(ec ? std::string(argv[0]) : self.string());
    if(device.empty()) {
        device = work + "/demo-device";
        if(!fs::exists(device)) {
            std::string error;
            if(!demo_device_create(device, DemoPackageSpec{}, &error)) {
                fs::remove_all(device, ec);
                fail("cannot make the demo device: " + error);
            }
        }
    } else {
        device = fs::absolute(device).lexically_normal().string();
        reproduce += " --device " + sweep_shell_quote(device);
    }
    std::string options =
        " --kind " + kind_name + " --sim " + sweep_shell_quote(fs::absolute(sim).lexically_normal().string());
    if(skip_completion) {
        options += " --skip-completion " + std::to_string(skip_completion);
    }
    // A case under GNU parallel shares this sweep's work folder (its reference run and case folders).
    const std::string case_command = reproduce + " --work " + sweep_shell_quote(work) + options;
    reproduce += " --work " + sweep_shell_quote(work + "/alone") + options;

    const SweepTotals totals = reference_run(sim, device, work);
    const uint64_t total =
        kind == SweepKindCardPowerCut ? totals.card_blocks_written : totals.flash_operations;
    std::vector<uint64_t> points =
        only_case ? std::vector<uint64_t>{only_case} : sweep_case_points(total, every, sample, seed);

    fprintf(stderr, "updater-sweep: the uninterrupted run: %llu flash operations, %llu card blocks written\n",
            (unsigned long long)totals.flash_operations, (unsigned long long)totals.card_blocks_written);

    SweepSetup setup;
    setup.sim = sim;
    setup.device = device;
    setup.work = work;
    setup.kind = kind;
    setup.skip_completion = skip_completion;
    setup.reproduce = reproduce;
    // A run that neither cuts nor completes in four times the reference's simulated time never will.
    setup.until_s = totals.simulated_s > 0 ? std::max(60.0, 4 * totals.simulated_s) : 0;

    if(!only_case) {
        std::ofstream list(work + "/cases.txt");
        for(uint64_t p : points) {
            list << reproduce << " --case " << p << "\n";
        }
    }

    std::map<uint64_t, SweepResult> results =
        only_case ? std::map<uint64_t, SweepResult>{} : earlier_results(json, kind);
    std::vector<uint64_t> todo;
    for(uint64_t p : points) {
        if(!results.count(p)) {
            todo.push_back(p);
        }
    }
    const size_t resumed = points.size() - todo.size();
    size_t failed = 0;
    for(uint64_t p : points) {
        failed += results.count(p) && !results[p].failures.empty() ? 1 : 0;
    }

    // Lines are appended as cases end, so that a sweep cut short keeps what it judged.
    FILE* out = fopen(json.c_str(), "a");
    if(out == nullptr) {
        fail("cannot write " + json + ": " + strerror(errno));
    }
    const SweepFolderState reference = sweep_folder_read(work + "/reference/device");
    const bool terminal = isatty(2);
    const auto start = std::chrono::steady_clock::now();
    std::mutex lock, judge_lock;
    std::atomic<size_t> next{0};
    size_t done = 0;
    auto worker = [&] {
        for(size_t i; (i = next++) < todo.size();) {
            SweepResult r = sweep_run_case(setup, reference, todo[i], judge_lock);
            std::lock_guard<std::mutex> hold(lock);
            fprintf(out, "%s\n", sweep_result_json(r).c_str());
            fflush(out);
            failed += r.failures.empty() ? 0 : 1;
            done++;
            results[r.point] = std::move(r);
            if(terminal) {
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const double left = elapsed / (double)done * (double)(todo.size() - done);
                fprintf(stderr, "\rupdater-sweep: %zu/%zu cases, %zu failed, %s left\033[K", done + resumed,
                        points.size(), failed, format_duration(left).c_str());
            }
        }
    };
    if(use_parallel && !todo.empty()) {
        std::vector<SweepResult> ran;
        std::string error;
        if(!sweep_parallel_run(case_command, todo, kind, jobs, parallel_args, work, &ran, &error)) {
            fail(error);
        }
        for(SweepResult& r : ran) {
            fprintf(out, "%s\n", sweep_result_json(r).c_str());
            failed += r.failures.empty() ? 0 : 1;
            results[r.point] = std::move(r);
        }
        todo.clear();
    }
    std::vector<std::thread> threads;
    for(uint64_t j = 0; j < std::min<uint64_t>(jobs, todo.size()); j++) {
        threads.emplace_back(worker);
    }
    for(std::thread& t : threads) {
        t.join();
    }
    fclose(out);
    if(terminal && !todo.empty()) {
        fputc('\n', stderr);
    }

    // The final file holds the sweep's cases in their order, whatever order they ended in.
    std::vector<SweepResult> ordered;
    std::string lines;
    for(uint64_t p : points) {
        ordered.push_back(results[p]);
        lines += sweep_result_json(results[p]) + "\n";
    }
    if(!only_case) {
        std::ofstream(json, std::ios::trunc) << lines;
    }
    if(!junit.empty()) {
        std::ofstream report(junit, std::ios::trunc);
        report << sweep_junit(kind, ordered);
        if(!report.good()) {
            fail("cannot write " + junit);
        }
    }
    for(const SweepResult& r : ordered) {
        if(!r.failures.empty()) {
            fprintf(stderr, "updater-sweep: %s FAILED: %s\n  reproduce: %s\n  logs: %s\n",
                    sweep_case_name(r.kind, r.point).c_str(), r.failures.front().c_str(), r.reproduce.c_str(),
                    r.logs.c_str());
        }
    }
    fprintf(stderr, "updater-sweep: %s: %zu cases (%zu judged earlier), %zu passed, %zu failed\n",
            kind_name.c_str(), points.size(), resumed, points.size() - failed, failed);
    if(only_case) {
        printf("%s\n", lines.c_str());
    }
    return failed ? kExitFail : kExitPass;
}
