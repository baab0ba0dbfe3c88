#include "firmware_run.h"

#include "host_kernel.h"
#include "usart_model.h"
#include "zeli_hal_serial.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ChildState {
    std::string console;
    std::string report;
    const FirmwareRunOptions* options = nullptr;
};
ChildState* child = nullptr;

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

std::function<void()>* service_body = nullptr;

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

int32_t service_entry(void*) {
    (*service_body)();
    firmware_run_finish();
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

void firmware_run_finish(void) {
    // Let the console's transmitter send what it holds, so that the test sees every byte logged.
    kern_busy_until_ns(usart_model_tx_idle_time(usart_model_get(ZeliHalSerialIdUsart6)));
    kern_end_run(KernExitNone);
}

FirmwareRun firmware_run(const FirmwareRunOptions& options) {
    FirmwareRun run;
    bool own_folder = options.device_folder.empty();
    std::string folder = own_folder ? make_temp_folder("device") : options.device_folder;
    std::string out_dir = make_temp_folder("run");
    fflush(stdout);
    fflush(stderr);
    const int failed_before = failed_parts();
    pid_t pid = fork();
    if(pid == 0) {
        ChildState state;
        state.options = &options;
        child = &state;
        if(options.custom_tables || !options.services.empty() || !options.hooks.empty()) {
            pellin_set_tables(options.services.data(), options.services.size(), options.hooks.data(),
                              options.hooks.size());
        }
        FirmwareBootConfig cfg{};
        cfg.device_folder = folder.c_str();
        cfg.time_limit_ns = options.time_limit_ms * 1000000ull;
        cfg.set_debug_flag = options.set_debug_flag;
        cfg.debugger_attached = options.debugger_attached;
        cfg.console = [](const uint8_t* data, size_t size, void*) {
            child->console.append(reinterpret_cast<const char*>(data), size);
        };
        cfg.report = [](const char* text, void*) { child->report += text; };
        if(options.before_scheduler) {
            cfg.before_scheduler = [](void*) { child->options->before_scheduler(); };
        }
        FirmwareBootResult result = firmware_boot(&cfg);
        write_file(out_dir + "/console", state.console);
        write_file(out_dir + "/report", state.report);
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
    if(own_folder) {
        remove_folder(folder);
    }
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

FirmwareRun firmware_run_service(std::function<void()> body, FirmwareRunOptions options) {
    static std::function<void()> stored;
    stored = std::move(body);
    service_body = &stored;
    options.custom_tables = true;
    options.services.push_back(
        PellinInternalApplication{service_entry, "Test", "test", 8192, PellinInternalApplicationFlagDefault});
    return firmware_run(options);
}
