// The demo update (the device folder updater-sim makes when none is there) run once in this process
// without screens, with its figures: each stage's simulated duration against the physical floor of what
// it did, the whole update against the sum of those floors, how many simulated seconds it takes per wall
// second, the heap's watermark against the heap, and the Kermit line efficiency of both uploads.

#include "demo_device.h"
#include "firmware.h"
#include "headless_console.h"
#include "pellin.h"
#include "si917_standin.h"
#include "update_figures.h"
#include "zeli_hal_power_917.h"
#include "zeli_hal_serial.h"

#include "core/memmgr.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

uint64_t console_bytes = 0;

void count_console(const uint8_t*, size_t size, void*) {
    console_bytes += size;
}

} // namespace

int main() {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/bench-update-XXXXXX";
    const char* root = mkdtemp(tmpl);
    if(root == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const std::string folder = std::string(root) + "/device";
    const DemoPackageSpec spec;
    std::string error;
    if(!demo_device_create(folder, spec, &error)) {
        fprintf(stderr, "bench_update: %s\n", error.c_str());
        return 1;
    }
    si917_standin_config_reset();
    si917_standin_attach(ZeliHalSerialIdUsart2, ZELI_HAL_GPIO_917_RST_PORT, ZELI_HAL_GPIO_917_RST_PIN,
                         ZELI_HAL_GPIO_917_SWO_PORT, ZELI_HAL_GPIO_917_SWO_PIN);
    const std::vector<PellinInternalApplication> services = headless_services();
    pellin_set_tables(services.data(), services.size(), PELLIN_ON_SYSTEM_START, PELLIN_ON_SYSTEM_START_COUNT);
    headless_console_start(nullptr, HeadlessConsoleQuiet);

    FirmwareBootConfig cfg{};
    cfg.device_folder = folder.c_str();
    cfg.console = count_console;
    const auto wall_start = std::chrono::steady_clock::now();
    const FirmwareBootResult result = firmware_boot(&cfg);
    RunFigures run;
    run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    run.simulated_ns = kern_time_ns();
    run.heap_size = xPortGetTotalHeapSize();
    run.heap_min_free = xPortGetMinimumEverFreeHeapSize();
    const HeadlessRecord& record = headless_console_record();
    std::error_code ec;
    fs::remove_all(root, ec);
    if(result.exit != KernExitReset || result.crashed || !record.completed) {
        fprintf(stderr, "bench_update: the demo update did not complete (%s%s, last report \"%s\")\n",
                kern_exit_name(result.exit), result.crashed ? ", crashed" : "", record.status.c_str());
        return 1;
    }
    printf(
        "The demo update: a DfuSe file of %zu bytes, a radio stack of %zu bytes, a co-processor firmware of "
        "%zu bytes, %zu resource files in %zu folders, %zu files of an earlier update to remove.\n\n",
        spec.firmware_bytes, spec.radio_bytes, spec.coproc_bytes, spec.resource_files + 1,
        demo_package_make(spec).resource_dirs.size(), spec.old_resource_files);
    printf("%s", update_figures_format(update_figures_compute(record, true)).c_str());
    printf("%s", update_figures_format_run(run).c_str());
    printf("console log: %llu bytes at 230400 baud (%.3f s of the run on the line)\n",
           (unsigned long long)console_bytes, (double)console_bytes * 10.0 / 230400.0);
    return 0;
}
