#pragma once
// Runs of the co-processor updater in simulated boots: a card with the images, the storage service, and
// the co-processor stand-in on the co-processor's port and lines.

#include "card_image.h"
#include "fault_plan.h"
#include "si917_standin.h"
#include "sl_updater.h"
#include "storage_run.h"
#include "zeli_hal_power_917.h"
#include "zeli_hal_serial.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// What the update task does for one image: up to three attempts at falling rates, stopping at the first
// that succeeds or finds no file.
inline std::vector<SlUpdaterStatus> update_image(SlUpdater* updater, const char* path, bool stack) {
    std::vector<SlUpdaterStatus> statuses;
    for(uint8_t attempt = 0; attempt < 3; attempt++) {
        const SlUpdaterStatus status = sl_updater_run(updater, path, stack, stack ? 30 : 15, attempt);
        statuses.push_back(status);
        if(status != SlUpdaterStatusFailure) {
            break;
        }
    }
    return statuses;
}

inline std::string host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if(!in) {
        return "(missing)";
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class SlUpdaterTest : public testing::Test {
  protected:
    void SetUp() override {
        folder = make_temp_folder("sl-updater");
        std::string error;
        ASSERT_TRUE(card_make(card_path(folder), CardLayout{}, &error)) << error;
        si917_standin_config_reset();
        si917_standin_register_faults();
        si917_standin_attach(ZeliHalSerialIdUsart2, ZELI_HAL_GPIO_917_RST_PORT, ZELI_HAL_GPIO_917_RST_PIN,
                             ZELI_HAL_GPIO_917_SWO_PORT, ZELI_HAL_GPIO_917_SWO_PIN);
    }
    void TearDown() override {
        si917_standin_config_reset();
        remove_folder(folder);
    }
    void put(const std::string& file, const std::vector<uint8_t>& data) {
        ASSERT_TRUE(card_write_file(card_path(folder), file, data)) << file;
    }
    void faults(const char* plan) {
        std::string error;
        ASSERT_TRUE(fault_plan_apply(plan, &error)) << error;
    }
    FirmwareRun run(std::function<void(Storage*)> body) {
        StorageRunOptions options;
        options.device_folder = folder;
        options.time_limit_ms = 3600000;
        // Every dialogue keeps the bootloader's timing and the protocol's order.
        FirmwareRun result = storage_run(
            [body = std::move(body)](Storage* storage) {
                body(storage);
                EXPECT_EQ(si917_standin_violations(), std::vector<std::string>{}) << si917_standin_journal();
            },
            options);
        EXPECT_TRUE(result.child_ok) << result.failure << "\n" << result.console;
        EXPECT_FALSE(result.crashed) << result.console;
        EXPECT_EQ(result.exit, KernExitNone) << result.console << result.report;
        return result;
    }
    std::string installed(const char* name) const {
        return host_file(folder + "/coproc/" + name);
    }
    std::string folder;
};

inline std::string as_string(const std::vector<uint8_t>& data) {
    return std::string(data.begin(), data.end());
}
