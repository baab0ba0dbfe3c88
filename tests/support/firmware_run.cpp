// The image backend of test_run.h: one call is one firmware_boot of the host image in a child process, the
// console taken from the console port's wire.

#include "firmware_run.h"

#include "host_board.h"
#include "host_kernel.h"
#include "run_child.h"
#include "ssd1320_model.h"
#include "usart_model.h"
#include "zeli_hal_serial.h"

#include <gtest/gtest.h>

namespace {

const FirmwareRunOptions* child_options = nullptr;
ChildRun* child_run = nullptr;

} // namespace

void firmware_run_finish(void) {
    // Let the console's transmitter send what it holds, so that the test sees every byte logged.
    kern_busy_until_ns(usart_model_tx_idle_time(usart_model_get(ZeliHalSerialIdUsart6)));
    kern_end_run(KernExitNone);
}

void firmware_run_set_heap_track_mode(ZeliHalMemoryHeapTrackMode mode) {
    zeli_hal_memory_set_heap_track_mode(mode);
}

FirmwareRun firmware_run(const FirmwareRunOptions& options) {
    bool own_folder = options.device_folder.empty();
    std::string folder = own_folder ? make_temp_folder("device") : options.device_folder;
    FirmwareRun run = run_in_child([&] {
        ChildRun result;
        child_options = &options;
        child_run = &result;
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
            child_run->console.append(reinterpret_cast<const char*>(data), size);
        };
        cfg.report = [](const char* text, void*) { child_run->report += text; };
        if(options.before_scheduler) {
            cfg.before_scheduler = [](void*) { child_options->before_scheduler(); };
        }
        FirmwareBootResult boot = firmware_boot(&cfg);
        if(!options.panel_violations_expected) {
            for(const std::string& violation : ssd1320_model_violations()) {
                ADD_FAILURE() << "the back panel's controller: " << violation;
            }
        }
        result.exit = boot.exit;
        result.crashed = boot.crashed;
        return result;
    });
    if(own_folder) {
        remove_folder(folder);
    }
    return run;
}

FirmwareRun firmware_run_service(std::function<void()> body, FirmwareRunOptions options) {
    set_test_service_body(std::move(body));
    options.custom_tables = true;
    options.services.push_back(test_service());
    return firmware_run(options);
}
