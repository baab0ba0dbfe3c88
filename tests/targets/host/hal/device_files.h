#pragma once
// A device folder for one or more runs of the image, and the raw files of its persistent parts.

#include "firmware_run.h"

#include "core/kernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The persistent record as the main firmware sees it: seven little-endian words at offset 0.
struct RawNvmRecord {
    uint32_t magic = 0;
    uint32_t layout_version = 0;
    uint32_t flags = 0;
    uint32_t boot_mode = 0;
    uint32_t fault_data = 0;
    uint32_t switch_pos = 0;
    uint32_t version = 0;
};

class DeviceRunTest : public testing::Test {
  protected:
    void SetUp() override {
        folder = make_temp_folder("hal-device");
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override {
        remove_folder(folder);
    }

    // Runs `body` as the image's one service; afterwards the console port gets the (virtual) time to send
    // what is still queued, since the run ends when the body returns.
    FirmwareRun run_service(std::function<void()> body, FirmwareRunOptions options = {}) {
        options.device_folder = folder;
        options.time_limit_ms = 60000;
        FirmwareRun run = firmware_run_service(
            [body = std::move(body)] {
                body();
                zeli_delay_ms(50);
            },
            options);
        EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
        return run;
    }

    std::string path(const char* name) const {
        return (std::filesystem::path(folder) / name).string();
    }
    std::vector<uint8_t> read_bytes(const char* name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void write_bytes(const char* name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    }

    static void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
        for(int i = 0; i < 4; i++) {
            bytes[at + i] = (uint8_t)(value >> (8 * i));
        }
    }
    static uint32_t get32(const std::vector<uint8_t>& bytes, size_t at) {
        return (uint32_t)bytes[at] | (uint32_t)bytes[at + 1] << 8 | (uint32_t)bytes[at + 2] << 16 |
               (uint32_t)bytes[at + 3] << 24;
    }

    void write_record(const RawNvmRecord& r) const {
        std::vector<uint8_t> sram(2048, 0);
        const uint32_t words[7] = {r.magic,      r.layout_version, r.flags,  r.boot_mode,
                                   r.fault_data, r.switch_pos,     r.version};
        for(size_t i = 0; i < 7; i++) {
            put32(sram, 4 * i, words[i]);
        }
        write_bytes("backup_sram.bin", sram);
    }
    RawNvmRecord read_record() const {
        const std::vector<uint8_t> sram = read_bytes("backup_sram.bin");
        EXPECT_EQ(sram.size(), 2048u);
        RawNvmRecord r;
        if(sram.size() < 28) {
            return r;
        }
        r.magic = get32(sram, 0);
        r.layout_version = get32(sram, 4);
        r.flags = get32(sram, 8);
        r.boot_mode = get32(sram, 12);
        r.fault_data = get32(sram, 16);
        r.switch_pos = get32(sram, 20);
        r.version = get32(sram, 24);
        return r;
    }

    std::string folder;
};
