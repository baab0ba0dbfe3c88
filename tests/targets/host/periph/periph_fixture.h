#pragma once
// A fresh device folder per test; `power_on()` makes the chip's memories forget their copies and read their
// files again, as a new run of the device would.

#include "backup_sram.h"
#include "device.h"
#include "flash_model.h"
#include "otp.h"
#include "rtc_model.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class DeviceFolderTest : public testing::Test {
  protected:
    void SetUp() override {
        folder = make_temp_folder("periph");
        ASSERT_FALSE(folder.empty());
        power_on();
    }
    void TearDown() override {
        remove_folder(folder);
    }
    void power_on() {
        hostdev_set_folder(folder.c_str());
        flash_model_power_on();
        otp_power_on();
        backup_sram_power_on();
        rtc_model_power_on();
    }
    std::vector<uint8_t> file_bytes(const char* name) const {
        std::ifstream in(std::filesystem::path(folder) / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void write_file(const char* name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    }
    bool file_exists(const char* name) const {
        return std::filesystem::exists(std::filesystem::path(folder) / name);
    }

    std::string folder;
};
