// The persistent record across runs of the image: validation at start, migration, flags, boot mode and the
// last crash message.

#include "device_files.h"

#include "core/check.h"
#include "version/version.h"
#include "zeli_hal_nvm.h"

#include <zlib.h>

namespace {

const char* const kDataWasReset = "[W][ZeliHalNvm] \e[0mData was reset\r\n";
const char* const kNvmInitOk = "[I][ZeliHalNvm] \e[0mInit OK\r\n";

uint32_t zlib_crc(const void* data, size_t size, uint32_t crc = 0) {
    return (uint32_t)crc32(crc, static_cast<const Bytef*>(data), (uInt)size);
}

// What the image under test must leave in `version`, computed independently of the firmware.
uint32_t expected_fingerprint() {
    const Version* v = version_get();
    const uint8_t fields[] = {0x40, 0xBE, 1, 1, 22};
    return zlib_crc(v->git_hash, strlen(v->git_hash), zlib_crc(fields, sizeof(fields)));
}

} // namespace

using NvmStart = DeviceRunTest;

TEST_F(NvmStart, AnInvalidRecordIsRecreatedWithAWarning) {
    struct Case {
        const char* what;
        bool write_file;
        RawNvmRecord record;
    };
    const Case cases[] = {
        {"no backup SRAM file", false, {}},
        {"zeroed backup SRAM", true, {}},
        {"wrong magic", true, {0xB00B0004, 2, 0x5, 1, 0x77, 3, 0x99}},
        {"layout version 0", true, {0xB00B0005, 0, 0x5, 1, 0x77, 3, 0x99}},
    };
    for(const Case& c : cases) {
        std::filesystem::remove(path("backup_sram.bin"));
        if(c.write_file) {
            write_record(c.record);
        }
        FirmwareRun run = run_service([] {
            EXPECT_TRUE(zeli_hal_nvm_is_valid());
            EXPECT_EQ(zeli_hal_nvm_get_boot_mode(), ZeliHalNvmBootModeNormal);
            EXPECT_FALSE(zeli_hal_nvm_is_flag_set(ZeliHalNvmFlagDebug));
        });
        const size_t warning = run.console.find(kDataWasReset);
        EXPECT_NE(warning, std::string::npos) << c.what << "\n" << run.console;
        EXPECT_NE(run.console.find(kNvmInitOk, warning), std::string::npos) << c.what;
        EXPECT_TRUE(run.console_has("Boot mode 0\r\n")) << c.what;

        const RawNvmRecord r = read_record();
        EXPECT_EQ(r.magic, 0xB00B0005u) << c.what;
        EXPECT_EQ(r.layout_version, 2u) << c.what;
        EXPECT_EQ(r.flags, 0u) << c.what;
        EXPECT_EQ(r.boot_mode, 0u) << c.what;
        EXPECT_EQ(r.fault_data, 0u) << c.what;
        EXPECT_EQ(r.switch_pos, 0u) << c.what;
        EXPECT_EQ(r.version, expected_fingerprint()) << c.what;
    }
}

TEST_F(NvmStart, AValidRecordKeepsItsContentsAndOnlyLearnsWhichImageStarted) {
    struct Case {
        const char* what;
        uint32_t layout_version;
        uint32_t layout_after;
    };
    // A record of layout 1 is migrated; a newer layout written by the main firmware is left as it is.
    for(const Case& c : {Case{"layout 1", 1, 2}, Case{"layout 2", 2, 2}, Case{"a newer layout", 7, 7}}) {
        const uint32_t flags =
            (1u << ZeliHalNvmFlagDetailedFilename) | (1u << ZeliHalNvmFlagRebootIntoShippingMode);
        write_record({0xB00B0005, c.layout_version, flags, 1, 0x12345678, 7, 0xAAAAAAAA});
        FirmwareRun run = run_service([] {
            EXPECT_TRUE(zeli_hal_nvm_is_flag_set(ZeliHalNvmFlagDetailedFilename));
            EXPECT_TRUE(zeli_hal_nvm_is_flag_set(ZeliHalNvmFlagRebootIntoShippingMode));
            EXPECT_FALSE(zeli_hal_nvm_is_flag_set(ZeliHalNvmFlagStorageFormatInternal));
            EXPECT_EQ(zeli_hal_nvm_get_boot_mode(), ZeliHalNvmBootModeUpdate);
            EXPECT_EQ(zeli_hal_nvm_get_fault_data(), 0x12345678u);
        });
        EXPECT_FALSE(run.console_has(kDataWasReset)) << c.what << "\n" << run.console;
        EXPECT_TRUE(run.console_has(kNvmInitOk)) << c.what;
        EXPECT_TRUE(run.console_has("[I][Pellin] \e[0mBoot mode 1\r\n")) << c.what;

        const RawNvmRecord r = read_record();
        EXPECT_EQ(r.magic, 0xB00B0005u) << c.what;
        EXPECT_EQ(r.layout_version, c.layout_after) << c.what;
        EXPECT_EQ(r.flags, flags) << c.what;
        EXPECT_EQ(r.boot_mode, 1u) << c.what;
        EXPECT_EQ(r.fault_data, 0x12345678u) << c.what;
        EXPECT_EQ(r.switch_pos, 7u) << c.what;
        EXPECT_EQ(r.version, expected_fingerprint()) << c.what;
    }
}

TEST_F(NvmStart, TheDebugFlagRaisesTheLogLevelToDebug) {
    const char* const debug_line = "[D][SvcStartup] \e[0mStarting service Test\r\n";
    for(const bool debug : {false, true}) {
        write_record({0xB00B0005, 2, debug ? 1u : 0u, 0, 0, 0, 0});
        FirmwareRun run =
            run_service([debug] { EXPECT_EQ(zeli_hal_nvm_is_flag_set(ZeliHalNvmFlagDebug), debug); });
        EXPECT_EQ(run.console_has(debug_line), debug) << run.console;
        EXPECT_TRUE(run.console_has("[I][SvcStartup] \e[0mStarting 1 services\r\n")) << run.console;
    }
}

TEST_F(NvmStart, FlagsAndBootModeReachTheNextRun) {
    run_service([] {
        zeli_hal_nvm_set_flag(ZeliHalNvmFlagDetailedFilename);
        zeli_hal_nvm_set_flag(ZeliHalNvmFlagStorageFormatInternal);
        zeli_hal_nvm_reset_flag(ZeliHalNvmFlagDetailedFilename);
        zeli_hal_nvm_set_boot_mode(ZeliHalNvmBootModeUpdate);
        EXPECT_FALSE(zeli_hal_nvm_is_flag_set(ZeliHalNvmFlagDetailedFilename));
        EXPECT_TRUE(zeli_hal_nvm_is_flag_set(ZeliHalNvmFlagStorageFormatInternal));
    });
    EXPECT_EQ(read_record().flags, 1u << ZeliHalNvmFlagStorageFormatInternal);

    FirmwareRun second = run_service([] {
        EXPECT_TRUE(zeli_hal_nvm_is_flag_set(ZeliHalNvmFlagStorageFormatInternal));
        EXPECT_FALSE(zeli_hal_nvm_is_flag_set(ZeliHalNvmFlagDetailedFilename));
        EXPECT_EQ(zeli_hal_nvm_get_boot_mode(), ZeliHalNvmBootModeUpdate);
    });
    EXPECT_TRUE(second.console_has("[I][Pellin] \e[0mBoot mode 1\r\n")) << second.console;
    EXPECT_FALSE(second.console_has(kDataWasReset)) << second.console;
}

TEST_F(NvmStart, TheNextRunRecognisesTheLastCrashMessage) {
    FirmwareRun crash = run_service([] { zeli_crash("Custom failure"); });
    EXPECT_EQ(crash.exit, KernExitReset) << crash.console;
    const char* const message = "Custom failure";
    EXPECT_EQ(read_record().fault_data, zlib_crc(message, strlen(message)));

    run_service([] {
        EXPECT_TRUE(zeli_hal_nvm_is_fault_message("Custom failure"));
        EXPECT_FALSE(zeli_hal_nvm_is_fault_message("zeli_check failed"));
        EXPECT_FALSE(zeli_hal_nvm_is_fault_message(nullptr));
        zeli_hal_nvm_set_fault_message(nullptr);
        EXPECT_EQ(zeli_hal_nvm_get_fault_data(), 0u);
        EXPECT_FALSE(zeli_hal_nvm_is_fault_message("Custom failure"));
    });
    EXPECT_EQ(read_record().fault_data, 0u);
}

TEST_F(NvmStart, OutOfRangeFlagsAndBootModesStopTheSystem) {
    const std::function<void()> misuses[] = {
        [] { zeli_hal_nvm_set_flag(ZeliHalNvmFlagCount); },
        [] { (void)zeli_hal_nvm_is_flag_set((ZeliHalNvmFlag)31); },
        [] { zeli_hal_nvm_set_boot_mode((ZeliHalNvmBootMode)2); },
    };
    for(const auto& misuse : misuses) {
        FirmwareRun run = run_service(misuse);
        EXPECT_TRUE(run.crashed);
        EXPECT_TRUE(run.console_has("[CRASH][Test] zeli_check failed")) << run.console;
    }
}
