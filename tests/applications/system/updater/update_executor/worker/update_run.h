#pragma once
// Whole runs of the update task on a simulated device: a card image with a package staged by update-pack,
// the storage service, a stand-in power service and a service that starts the task, records every report
// of its progress callback in a host file of the device folder and, when the task fails, ends the run.

#include "card_image.h"
#include "firmware_run.h"
#include "flash_model.h"
#include "pack_package.h"
#include "power_stand_in.h"
#include "storage.h"
#include "update_executor/worker/update_task.h"

#include "core/kernel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace update_run {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Report {
    std::string status;
    int stage;
    int overall;
    int percent; // the stage's own percentage at the report
};

inline std::string& reports_path() {
    static std::string path;
    return path;
}

inline void record(const char* status, UpdateExecutorTaskStage stage, uint8_t overall, void* context) {
    const UpdateExecutorTaskState* state =
        update_executor_task_get_state(static_cast<UpdateExecutorTask*>(context));
    FILE* f = fopen(reports_path().c_str(), "a");
    if(f) {
        std::string s = status;
        for(char& c : s) {
            if(c == '\n') {
                c = '|';
            }
        }
        fprintf(f, "%d %d %d %s\n", (int)stage, (int)overall, (int)state->stage_progress, s.c_str());
        fclose(f);
    }
}

// The service that runs the update the way the executor does: it owns the task and waits for its end.
inline int32_t update_service(void*) {
    UpdateExecutorTask* task = update_executor_task_alloc();
    update_executor_task_set_progress_callback(task, record, task);
    update_executor_task_start(task);
    // A successful run resets the device from the worker's stop handling; a failed one stays in Error.
    while(zeli_kernel_is_running()) {
        zeli_delay_ms(50);
        const UpdateExecutorTaskState* state = update_executor_task_get_state(task);
        if(update_executor_task_stage_is_error(state->stage) && !update_executor_task_is_running(task)) {
            break;
        }
    }
    update_executor_task_free(task);
    firmware_run_finish();
}

inline Bytes read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& p, const Bytes& b) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
}

inline Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for(size_t i = 0; i < n; i++) {
        b[i] = (uint8_t)(seed * 5 + i * 7 + (i >> 9));
    }
    return b;
}

// Every file of the card's /ext with its contents, for "nothing was written" checks.
std::vector<std::pair<std::string, Bytes>> card_files(const std::string& image);
// Removes a file of the card's /ext ("/ext/...").
bool card_remove(const std::string& image, const std::string& ext_path);

class UpdateRun : public testing::Test {
  protected:
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "update-run-XXXXXX").string();
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
        device = dir / "device";
        fs::create_directories(device);
        std::string error;
        ASSERT_TRUE(card_make(card_path(device.string()), CardLayout{}, &error)) << error;
        write_bytes(dir / "in/stage.bin", pattern(2000, 1));
        build.out_dir = (dir / "pkg").string();
        build.stage = (dir / "in/stage.bin").string();
        build.name = "test";
    }
    void TearDown() override {
        flash_model_clear_fault_plan();
        fs::remove_all(dir);
    }
    std::string card() const {
        return card_path(device.string());
    }
    // A firmware image of `size` bytes at the flash base, as one element.
    void with_firmware(size_t size, uint8_t seed = 3) {
        firmware = pattern(size, seed);
        write_bytes(dir / "in/app.bin", firmware);
        build.dfu_images = {{0x08000000u, (dir / "in/app.bin").string()}};
    }
    void with_resources(const std::vector<std::pair<std::string, Bytes>>& files) {
        fs::remove_all(dir / "in/res");
        fs::create_directories(dir / "in/res");
        for(const auto& [name, data] : files) {
            write_bytes(dir / "in/res" / name, data);
        }
        build.resources_dir = (dir / "in/res").string();
    }
    // Builds the package folder, lets `mutate` break it, and stages it onto the card.
    void stage(std::function<void(const fs::path& pkg)> mutate = nullptr, PackageStage how = {}) {
        std::string error;
        ASSERT_TRUE(package_build(build, &error)) << error;
        if(mutate) {
            mutate(dir / "pkg");
        }
        how.package_dir = (dir / "pkg").string();
        how.card_image = card();
        how.name = "test";
        ASSERT_TRUE(package_stage(how, &error)) << error;
    }
    FirmwareRun run(const char* fault = nullptr, bool debug = false, uint64_t limit_ms = 600000) {
        reports_path() = (dir / "reports.txt").string();
        fs::remove(reports_path());
        FirmwareRunOptions options;
        options.device_folder = device.string();
        options.time_limit_ms = limit_ms;
        options.set_debug_flag = debug;
        options.custom_tables = true;
        options.services = {
            {storage_srv, "StorageSrv", "storage", 8192, PellinInternalApplicationFlagDefault},
            {power_stand_in_srv, "PowerSrv", "power_srv", 2048, PellinInternalApplicationFlagDefault},
            {update_service, "UpdateExecutorSvc", "update_executor", 2048,
             PellinInternalApplicationFlagDefault},
        };
        options.before_scheduler = [fault] {
            flash_model_clear_fault_plan();
            if(fault) {
                FlashFaultPlan plan{};
                if(flash_fault_plan_add(&plan, fault)) {
                    flash_model_set_fault_plan(&plan);
                }
            }
        };
        FirmwareRun r = firmware_run(options);
        EXPECT_TRUE(r.child_ok) << r.failure << "\n" << r.console;
        reports = load_reports();
        return r;
    }
    std::vector<Report> load_reports() const {
        std::vector<Report> out;
        std::ifstream in(reports_path());
        std::string line;
        while(std::getline(in, line)) {
            std::istringstream l(line);
            Report r;
            l >> r.stage >> r.overall >> r.percent;
            std::getline(l, r.status);
            if(!r.status.empty() && r.status[0] == ' ') {
                r.status.erase(0, 1);
            }
            for(char& c : r.status) {
                if(c == '|') {
                    c = '\n';
                }
            }
            out.push_back(r);
        }
        return out;
    }
    // The stage percentages reported while in `stage`.
    std::vector<int> percents(int stage) const {
        std::vector<int> out;
        for(const Report& r : reports) {
            if(r.stage == stage) {
                out.push_back(r.percent);
            }
        }
        return out;
    }
    // The stages in the order they were entered.
    std::vector<int> stages() const {
        std::vector<int> out;
        for(const Report& r : reports) {
            if(r.stage != 0 && (out.empty() || out.back() != r.stage)) {
                out.push_back(r.stage);
            }
        }
        return out;
    }
    Bytes flash() const {
        return read_bytes(device / FLASH_MODEL_FILE);
    }
    // The flash the update leaves: the image at the base, the rest of its last page erased, every other
    // page as it was (`before`, or erased).
    Bytes expected_flash(const Bytes* before = nullptr) const {
        Bytes f = before ? *before : Bytes(4u << 20, 0xFF);
        const size_t pages = (firmware.size() + 8191) / 8192;
        for(size_t i = 0; i < pages * 8192 && i < f.size(); i++) {
            f[i] = 0xFF;
        }
        std::copy(firmware.begin(), firmware.end(), f.begin());
        return f;
    }

    fs::path dir;
    fs::path device;
    PackageBuild build;
    Bytes firmware;
    std::vector<Report> reports;
};

} // namespace update_run
