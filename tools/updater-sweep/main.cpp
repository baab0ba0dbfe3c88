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
    "usage: updater-sweep --kind KIND | --plans FILE [--device DIR] [--every N] [--sample K [--seed S]]\n"
    "                     [--jobs N] [--json FILE] [--junit FILE] [--work DIR] [--sim PATH] [--case N]\n"
    "                     [--by packets|time] [--rate R] [--seeds N]\n"
    "                     [--parallel-args 'ARGS'] [--skip-completion N]\n"
    "\n"
    "  --kind KIND          flash-power-cut (the N-th flash operation cuts the power), card-power-cut\n"
    "                       (the N-th block written to the card), coproc-power-cut (in the co-processor\n"
    "                       uploads: at the N-th Kermit packet, or with --by time at the N-th millisecond\n"
    "                       since power-on), line-faults (characters lost, doubled and corrupted on the\n"
    "                       co-processor's line at --rate R; N: the seed, 1 to --seeds)\n"
    "  --plans FILE         instead of --kind: each line of FILE a case, its --fault plans separated by\n"
    "                       blanks ('#' starts a comment); N: the plan's number\n"
    "  --device DIR         the device folder every case starts from (it is only copied, never run);\n"
    "                       default: the demo device, made in the work folder\n"
    "  --every N            only every N-th case, from the first\n"
    "  --sample K           then K of those, chosen by --seed S (default 1)\n"
    "  --by packets|time    how coproc-power-cut chooses its cut points (default packets)\n"
    "  --rate R             line-faults: the rate of each fault, 0 to 1 (default 0.00001)\n"
    "  --seeds N            line-faults: the seeds 1 to N (default 100)\n"
    "  --jobs N             cases run at the same time (default: the number of cores)\n"
    "  --json FILE          one JSON line per case (default WORK/results.jsonl); cases it already holds\n"
    "                       are not run again\n"
    "  --junit FILE         a JUnit XML report of the sweep\n"
    "  --work DIR           the sweep's folder (default ./sweep-work): the reference run, the case list\n"
    "                       (cases.txt), the folders of failing cases\n"
    "  --sim PATH           the updater-sim binary (default: the one built beside this tool)\n"
    "  --case N             run case N alone (its JSON line goes to standard output, and to --json FILE\n"
    "                       when given), whatever the file holds\n"
    "  --parallel-args ARGS run the cases through GNU parallel with these options of its own (e.g.\n"
    "                       --sshloginfile FILE; the work folder must then be shared) instead of\n"
    "                       the built-in pool; each case is a command line of WORK/parallel-cases.txt\n"
    "  --skip-completion N  leave out case N's power-on after the fault, so that its judge must fail\n"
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

} // namespace

int main(int argc, char** argv) {
    std::string device, json, junit, sim = UPDATER_SIM_EXE, work = "sweep-work", kind_name, plans_path;
    uint64_t every = 1, sample = 0, seed = 1, jobs = std::max(1u, std::thread::hardware_concurrency());
    uint64_t only_case = 0, skip_completion = 0;
    std::string parallel_args, by;
    bool use_parallel = false, seed_given = false, rate_given = false, seeds_given = false;
    SweepListOptions list;
    for(int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if(tool_cli_is_help(a)) {
            fputs(kUsage, stdout);
            return kExitPass;
        }
        static const char* const kOptions[] = {
            "--kind", "--plans", "--device", "--every",         "--sample",         "--seed",
            "--by",   "--rate",  "--seeds",  "--jobs",          "--json",           "--junit",
            "--work", "--sim",   "--case",   "--parallel-args", "--skip-completion"};
        if(std::find(std::begin(kOptions), std::end(kOptions), a) == std::end(kOptions)) {
            usage(a.rfind("-", 0) == 0 ? "unknown option " + a : "unexpected argument " + a);
        }
        if(i + 1 >= argc) {
            usage(a + " needs a value");
        }
        const std::string v = argv[++i];
        if(a == "--kind") {
            kind_name = v;
        } else if(a == "--plans") {
            plans_path = v;
        } else if(a == "--device") {
            device = v;
        } else if(a == "--every") {
            every = parse_count(a, v, 1);
        } else if(a == "--sample") {
            sample = parse_count(a, v, 1);
        } else if(a == "--seed") {
            seed = parse_count(a, v, 0);
            seed_given = true;
        } else if(a == "--by") {
            by = v;
        } else if(a == "--rate") {
            char* end = nullptr;
            const double r = strtod(v.c_str(), &end);
            if(v.empty() || *end != 0 || !(r > 0 && r <= 1)) {
                usage("--rate needs a rate above 0 and at most 1, not \"" + v + "\"");
            }
            list.rate = v;
            rate_given = true;
        } else if(a == "--seeds") {
            list.seeds = parse_count(a, v, 1);
            seeds_given = true;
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
    if(kind_name.empty() == plans_path.empty()) {
        usage("give either --kind or --plans");
    }
    if(!plans_path.empty()) {
        kind_name = sweep_kind_name(SweepKindPlans);
    } else if(!sweep_kind_parse(kind_name, &list.kind) || list.kind == SweepKindPlans) {
        usage("unknown kind " + kind_name +
              " (flash-power-cut, card-power-cut, coproc-power-cut or line-faults; a list: --plans FILE)");
    }
    if(!by.empty() && (list.kind != SweepKindCoprocPowerCut || (by != "time" && by != "packets"))) {
        usage("--by is packets or time, for coproc-power-cut only");
    }
    list.by_time = by == "time";
    if((rate_given || seeds_given) && list.kind != SweepKindLineFaults) {
        usage("--rate and --seeds are for line-faults only");
    }
    if(seed_given && sample == 0) {
        usage("--seed chooses a sample: give --sample K with it");
    }
    if(!device.empty() && !fs::is_directory(device)) {
        usage("--device " + device + " is not a folder");
    }
    std::string error;
    if(!plans_path.empty()) {
        list.kind = SweepKindPlans;
        if(!sweep_plans_read(plans_path, &list.plans, &error)) {
            usage(error);
        }
        plans_path = fs::absolute(plans_path).lexically_normal().string();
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
        list.kind == SweepKindPlans ? " --plans " + sweep_shell_quote(plans_path) : " --kind " + kind_name;
    if(list.by_time) {
        options += " --by time";
    }
    if(list.kind == SweepKindLineFaults) {
        options += " --rate " + sweep_shell_quote(list.rate);
    }
    options += " --sim " + sweep_shell_quote(fs::absolute(sim).lexically_normal().string());
    if(skip_completion) {
        options += " --skip-completion " + std::to_string(skip_completion);
    }
    // A case under GNU parallel shares this sweep's work folder (its reference run and case folders).
    const std::string case_command = reproduce + " --work " + sweep_shell_quote(work) + options;
    reproduce += " --work " + sweep_shell_quote(work + "/alone") + options;

    SweepTotals totals;
    if(!sweep_reference_run(sim, device, work, &totals, &error)) {
        fail(error);
    }
    fprintf(stderr,
            "updater-sweep: the uninterrupted run: %llu flash operations, %llu card blocks written, %llu "
            "co-processor packets\n",
            (unsigned long long)totals.flash_operations, (unsigned long long)totals.card_blocks_written,
            (unsigned long long)totals.coproc_packets);
    std::vector<SweepCase> cases;
    if(only_case) {
        SweepCase c;
        if(!sweep_list_case(list, only_case, &c, &error)) {
            usage("--case " + std::to_string(only_case) + ": " + error);
        }
        cases.push_back(c);
    } else {
        for(uint64_t index : sweep_case_points(sweep_list_size(list, totals), every, sample, seed)) {
            SweepCase c;
            if(!sweep_list_case(list, sweep_list_point(list, totals, index), &c, &error)) {
                fail(error);
            }
            cases.push_back(c);
        }
    }

    SweepSetup setup;
    setup.sim = sim;
    setup.device = device;
    setup.work = work;
    setup.skip_completion = skip_completion;
    setup.reproduce = reproduce;
    // A run that neither cuts nor completes in four times the reference's simulated time, or in 300 s,
    // never will: a co-processor that stops answering costs each of the three upload attempts the
    // updater's watchdog (some 26 s) before the update fails.
    setup.until_s = totals.simulated_s > 0 ? std::max(300.0, 4 * totals.simulated_s) : 0;

    if(!only_case) {
        std::ofstream out(work + "/cases.txt");
        for(const SweepCase& c : cases) {
            out << reproduce << " --case " << c.point << "\n";
        }
    }

    std::map<std::string, SweepResult> results =
        only_case ? std::map<std::string, SweepResult>{} : sweep_results_read(json, list.kind);
    std::vector<SweepCase> todo;
    size_t failed = 0;
    for(const SweepCase& c : cases) {
        if(!results.count(c.name)) {
            todo.push_back(c);
        } else if(!results[c.name].failures.empty()) {
            failed++;
        }
    }
    const size_t resumed = cases.size() - todo.size();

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
            results[r.name] = std::move(r);
            if(terminal) {
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const double left = elapsed / (double)done * (double)(todo.size() - done);
                fprintf(stderr, "\rupdater-sweep: %zu/%zu cases, %zu failed, %s left\033[K", done + resumed,
                        cases.size(), failed, format_duration(left).c_str());
            }
        }
    };
    if(use_parallel && !todo.empty()) {
        std::vector<uint64_t> points;
        for(const SweepCase& c : todo) {
            points.push_back(c.point);
        }
        std::vector<SweepResult> ran;
        if(!sweep_parallel_run(case_command, points, list.kind, jobs, parallel_args, work, &ran, &error)) {
            fail(error);
        }
        for(size_t i = 0; i < ran.size(); i++) {
            SweepResult& r = ran[i];
            r.name = todo[i].name; // a case that reported nothing has no name of its own
            fprintf(out, "%s\n", sweep_result_json(r).c_str());
            failed += r.failures.empty() ? 0 : 1;
            results[r.name] = std::move(r);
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
    size_t with_error = 0;
    for(const SweepCase& c : cases) {
        ordered.push_back(results[c.name]);
        lines += sweep_result_json(results[c.name]) + "\n";
        with_error += results[c.name].error.empty() ? 0 : 1;
    }
    if(!only_case) {
        std::ofstream(json, std::ios::trunc) << lines;
    }
    if(!junit.empty()) {
        std::ofstream report(junit, std::ios::trunc);
        report << sweep_junit(list.kind, ordered);
        if(!report.good()) {
            fail("cannot write " + junit);
        }
    }
    for(const SweepResult& r : ordered) {
        if(!r.failures.empty()) {
            fprintf(stderr, "updater-sweep: %s FAILED: %s\n  reproduce: %s\n  logs: %s\n", r.name.c_str(),
                    r.failures.front().c_str(), r.reproduce.c_str(), r.logs.c_str());
        }
    }
    fprintf(stderr, "updater-sweep: %s: %zu cases (%zu judged earlier), %zu passed, %zu failed",
            kind_name.c_str(), cases.size(), resumed, cases.size() - failed, failed);
    // Where a fault may end the update on its own error, how often it did.
    if(list.kind == SweepKindLineFaults || list.kind == SweepKindPlans) {
        fprintf(stderr, "; %zu ended on the update's own error", with_error);
    }
    fputc('\n', stderr);
    if(only_case) {
        printf("%s\n", lines.c_str());
    }
    return failed ? kExitFail : kExitPass;
}
