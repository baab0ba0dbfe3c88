#include "misuse.h"

FirmwareRun run_misuse(std::function<void()> body) {
    FirmwareRun run = firmware_run_service([body = std::move(body)] {
        body();
        ADD_FAILURE() << "the misuse went through";
    });
    EXPECT_TRUE(run.child_ok) << run.failure;
    EXPECT_TRUE(run.crashed) << run.console;
    EXPECT_EQ(run.exit, KernExitReset) << kern_exit_name(run.exit);
    return run;
}

std::string crash_line(const FirmwareRun& run) {
    const std::string head = "\e[0;31m[CRASH]";
    size_t at = run.console.find(head);
    if(at == std::string::npos) {
        return "";
    }
    at += head.size();
    return run.console.substr(at, run.console.find("\r\n", at) - at);
}

void expect_crash_report(const FirmwareRun& run, const char* origin, const char* message) {
    const std::string line = crash_line(run);
    // "[origin] message"; an origin such as "ISR 40" has a space of its own.
    const size_t end = line.find("] ");
    ASSERT_TRUE(line.rfind('[', 0) == 0 && end != std::string::npos) << "no crash report\n" << run.console;
    if(origin) {
        EXPECT_EQ(line.substr(1, end - 1), origin) << run.console;
    }
    if(message) {
        EXPECT_EQ(line.substr(end + 2), message) << run.console;
    }
}

FirmwareRun MisuseTest::expect_stops_the_system() {
    FirmwareRun run = run_misuse(GetParam().body);
    expect_crash_report(run, GetParam().origin, GetParam().message);
    return run;
}

std::string misuse_case_name(const testing::TestParamInfo<MisuseCase>& info) {
    return info.param.name;
}

void PrintTo(const MisuseCase& misuse, std::ostream* out) {
    *out << misuse.name;
}
