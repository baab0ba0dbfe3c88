// What the test port cannot do fails the test, naming the option, and no run takes place.

#include "test_run.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace {

int32_t unused_service(void*) {
    return 0;
}
void unused_hook() {}

struct RefusalCase {
    const char* name;
    void (*set)(FirmwareRunOptions& options);
    const char* message;
};

class PortRefuses : public testing::TestWithParam<RefusalCase> {};

TEST_P(PortRefuses, WhatItCannotHonour) {
    FirmwareRunOptions options;
    GetParam().set(options);
    FirmwareRun run;
    EXPECT_NONFATAL_FAILURE(run = firmware_run_service([] {}, options), GetParam().message);
    EXPECT_FALSE(run.child_ok);
    EXPECT_NE(run.failure.find(GetParam().message), std::string::npos) << run.failure;
    EXPECT_EQ(run.console, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortRefuses,
    testing::Values(
        RefusalCase{"device_folder", [](FirmwareRunOptions& o) { o.device_folder = "/nonexistent"; },
                    "a device folder"},
        RefusalCase{"debug_flag", [](FirmwareRunOptions& o) { o.set_debug_flag = true; }, "the debug flag"},
        RefusalCase{"debugger", [](FirmwareRunOptions& o) { o.debugger_attached = true; },
                    "an attached debugger"},
        RefusalCase{
            "services",
            [](FirmwareRunOptions& o) {
                o.services = {{unused_service, "Other", "other", 2048, PellinInternalApplicationFlagDefault}};
            },
            "a service table"},
        RefusalCase{"hooks",
                    [](FirmwareRunOptions& o) {
                        o.hooks = {{unused_hook, 1024}};
                    },
                    "start-up hooks"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(PortRefuses, SeveralOptionsInOneMessage) {
    FirmwareRunOptions options;
    options.set_debug_flag = true;
    options.debugger_attached = true;
    FirmwareRun run;
    EXPECT_NONFATAL_FAILURE(run = firmware_run_service([] {}, options),
                            "the debug flag (the port has no persistent record); an attached debugger");
    EXPECT_FALSE(run.child_ok);
}

TEST(PortRefuses, ABootOfTheImagesOwnServiceTable) {
    FirmwareRun run;
    EXPECT_NONFATAL_FAILURE(run = firmware_run(FirmwareRunOptions{}), "the image's own service table");
    EXPECT_FALSE(run.child_ok);
}

} // namespace
