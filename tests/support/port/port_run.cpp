// The test port backend of test_run.h: one call is one boot of the host kernel over the thin board in a
// child process, with the core's start-up as the image has it (the "Init" thread starts the test service,
// then reaps finished threads) and the console taken from the log.

#include "core/check.h"
#include "core/core.h"
#include "core/log.h"
#include "core/thread.h"
#include "host_kernel.h"
#include "run_child.h"
#include "test_port.h"
#include "test_run.h"

#include <string>

namespace {

const FirmwareRunOptions* child_options = nullptr;
ChildRun* child_run = nullptr;

// What the port cannot do of `options`, in one message; empty when it can do all of it.
std::string refused_options(const FirmwareRunOptions& options) {
    std::string refused;
    const auto refuse = [&refused](const char* what) {
        refused += refused.empty() ? "" : "; ";
        refused += what;
    };
    if(!options.device_folder.empty()) {
        refuse("a device folder (the port has no storage and no models)");
    }
    if(options.set_debug_flag) {
        refuse("the debug flag (the port has no persistent record)");
    }
    if(options.debugger_attached) {
        refuse("an attached debugger (the port has none)");
    }
    if(!options.services.empty()) {
        refuse("a service table (the port starts the test service alone)");
    }
    if(!options.hooks.empty()) {
        refuse("start-up hooks (the port runs none)");
    }
    if(refused.empty()) {
        return refused;
    }
    return "the test port cannot honour " + refused + ": link firmware_test_support for this run";
}

void console_sink(const uint8_t* data, size_t size, void* context) {
    (void)context;
    child_run->console.append(reinterpret_cast<const char*>(data), size);
}

// As on the image: the "Init" thread starts the services (here the test service alone, the way the
// service table's start-up does) and then becomes the reaper of finished threads.
int32_t init_task(void* context) {
    (void)context;
    const PellinInternalApplication service = test_service();
    ZeliThread* thread =
        zeli_thread_alloc_service(service.name, (uint32_t)service.stack_size, service.app, nullptr);
    zeli_thread_set_appid(thread, service.appid);
    zeli_thread_start(thread);
    zeli_thread_set_current_priority(ZeliThreadPriorityHighest);
    zeli_background();
}

void port_main(void* arg) {
    (void)arg;
    zeli_init();
    // The port has no console port: the console is what the log delivers, from the first line on.
    zeli_log_add_handler(ZeliLogHandler{console_sink, nullptr});
    ZeliThread* init = zeli_thread_alloc_ex("Init", 4096, init_task, nullptr);
    zeli_thread_set_priority(init, ZeliThreadPriorityInit);
    zeli_thread_start(init);
    if(child_options->before_scheduler) {
        child_options->before_scheduler();
    }
    zeli_run();
    zeli_crash("Kernel is Dead");
}

} // namespace

void firmware_run_finish(void) {
    kern_end_run(KernExitNone);
}

void firmware_run_set_heap_track_mode(ZeliHalMemoryHeapTrackMode mode) {
    zeli_hal_memory_set_heap_track_mode(mode);
}

FirmwareRun firmware_run(const FirmwareRunOptions& options) {
    std::string why = "firmware_run boots the image's own service table, which the test port does not have: "
                      "run a body with firmware_run_service, or link firmware_test_support";
    const std::string refused = refused_options(options);
    if(!refused.empty()) {
        why += " (and " + refused + ")";
    }
    return refuse_run(why);
}

FirmwareRun firmware_run_service(std::function<void()> body, FirmwareRunOptions options) {
    const std::string refused = refused_options(options);
    if(!refused.empty()) {
        return refuse_run(refused);
    }
    set_test_service_body(std::move(body));
    return run_in_child([&options] {
        ChildRun result;
        child_options = &options;
        child_run = &result;
        KernConfig config{};
        config.time_limit_ns = options.time_limit_ms * 1000000ull;
        config.hooks = zeli_kernel_hooks();
        config.report = [](const char* text, void* context) {
            (void)context;
            child_run->report += text;
        };
        result.exit = kern_boot(&config, port_main, nullptr);
        result.crashed = zeli_hal_cortex_crashed();
        return result;
    });
}
