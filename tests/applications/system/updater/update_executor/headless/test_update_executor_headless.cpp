// The update executor without screens in simulated boots: it starts the update task, hands every report
// to its sink in order, leaves success to the worker's reset, and tells the sink of a failure only once
// the worker has ended, then stays as the failure screen would.

#include "update_executor_headless.h"

#include "card_image.h"
#include "demo_device.h"
#include "firmware_run.h"
#include "pack_package.h"
#include "power_stand_in.h"
#include "storage.h"

#include "core/kernel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

std::string record_path;

void append(const std::string& line) {
    FILE* f = fopen(record_path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

std::string one_line(const char* status) {
    std::string s = status;
    for(char& c : s) {
        c = c == '\n' ? '|' : c;
    }
    return s;
}

void on_report(const char* status, UpdateExecutorTaskStage stage, uint8_t percent, void*) {
    append("report " + std::to_string((int)stage) + " " + std::to_string(percent) + " " + one_line(status));
}

void on_failed(const char* status, void*) {
    append("failed " + one_line(status));
}

// Ends the run a simulated minute after a failure was told, to show that nothing else happened meanwhile.
int32_t watcher(void*) {
    zeli_delay_ms(60000);
    append("watcher timeout");
    firmware_run_finish();
}

std::vector<std::string> recorded() {
    std::ifstream in(record_path);
    std::vector<std::string> lines;
    for(std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class HeadlessExecutorTest : public testing::Test {
  protected:
    void SetUp() override {
        folder = make_temp_folder("headless-executor");
        record_path = folder + "/record.txt";
        DemoPackageSpec spec;
        spec.firmware_bytes = 9000;
        spec.resource_files = 6;
        spec.resource_max_bytes = 500;
        spec.old_resource_files = 3;
        spec.stage_bytes = 100;
        spec.card_bytes = 48ull << 20;
        spec.backup_bytes = 16ull << 20;
        const DemoPackage package = demo_package_make(spec);
        std::string package_dir;
        std::string error;
        ASSERT_TRUE(demo_package_build(package, spec, folder + "/work", &package_dir, &error)) << error;
        ASSERT_TRUE(demo_card_create(card_path(folder), package, spec, &error)) << error;
        PackageStage stage;
        stage.package_dir = package_dir;
        stage.card_image = card_path(folder);
        stage.name = "demo";
        stage.do_917 = false; // no co-processor stand-in in these runs
        stage.do_917_radio = false;
        ASSERT_TRUE(package_stage(stage, &error)) << error;
    }
    void TearDown() override {
        remove_folder(folder);
    }
    FirmwareRun run() {
        FirmwareRunOptions options;
        options.device_folder = folder;
        options.time_limit_ms = 600000;
        options.custom_tables = true;
        options.services = {
            {storage_srv, "StorageSrv", "storage", 8192, PellinInternalApplicationFlagDefault},
            {power_stand_in_srv, "PowerSrv", "power_srv", 2048, PellinInternalApplicationFlagDefault},
            {update_executor_headless_srv, "UpdateExecutorSvc", "update_executor", 2048,
             PellinInternalApplicationFlagDefault},
            {watcher, "Watcher", "watcher", 2048, PellinInternalApplicationFlagDefault},
        };
        options.before_scheduler = [] {
            const UpdateExecutorHeadlessSink sink = {on_report, on_failed, nullptr};
            update_executor_headless_set_sink(&sink);
        };
        return firmware_run(options);
    }
    std::string folder;
};

TEST_F(HeadlessExecutorTest, SuccessReportsEveryStageAndEndsInTheWorkersReset) {
    const FirmwareRun r = run();
    ASSERT_TRUE(r.child_ok) << r.failure;
    EXPECT_EQ(r.exit, KernExitReset) << r.console;
    EXPECT_FALSE(r.crashed);
    const std::vector<std::string> lines = recorded();
    ASSERT_FALSE(lines.empty());
    // Stages as they first appear: manifest, the three firmware stages, the resources stages, Completed.
    std::vector<int> stages;
    for(const std::string& line : lines) {
        ASSERT_EQ(line.rfind("report ", 0), 0u) << line;
        const int stage = atoi(line.c_str() + 7);
        if(stages.empty() || stages.back() != stage) {
            stages.push_back(stage);
        }
    }
    EXPECT_EQ(stages, (std::vector<int>{1, 2, 3, 4, 9, 10, 11, 12}));
    // Completed keeps the overall percentage of the report before it (the unpack's last one).
    const std::string before = lines[lines.size() - 2];
    const std::string percent = before.substr(10, before.find(' ', 10) - 10);
    EXPECT_EQ(before.rfind("report 11 ", 0), 0u) << before;
    EXPECT_EQ(lines.back(), "report 12 " + percent + " Restarting...");
    EXPECT_FALSE(card_read_file(card_path(folder), "/ext/.update_session.json").has_value());
}

TEST_F(HeadlessExecutorTest, FailureIsToldOnceAfterTheErrorReportAndTheServiceStays) {
    // An empty pointer file: the manifest stage fails at 15.
    ASSERT_TRUE(card_write_file(card_path(folder), "/ext/.sys_update.txt", {}));
    const FirmwareRun r = run();
    ASSERT_TRUE(r.child_ok) << r.failure;
    EXPECT_EQ(r.exit, KernExitNone) << r.console; // ended by the watcher: no reset, no crash
    EXPECT_FALSE(r.crashed);
    const std::vector<std::string> lines = recorded();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "report 13 1 Manifest pointer error|#[1-15]");
    EXPECT_EQ(lines[lines.size() - 2], "failed Manifest pointer error|#[1-15]");
    EXPECT_EQ(lines[lines.size() - 1], "watcher timeout");
    // The session file stays for the next attempt.
    EXPECT_TRUE(card_read_file(card_path(folder), "/ext/.update_session.json").has_value());
}

} // namespace
