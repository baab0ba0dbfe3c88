// The co-processor's line and the co-processor itself misbehaving during whole updates: characters lost
// and corrupted at 1 in 10,000 in both directions still give a complete update with both images intact;
// a co-processor that never answers fails the update after three attempts with the radio stack's error.

#include "sim_run.h"

#include "firmware_run.h"

#include <gtest/gtest.h>

namespace {

class SystemCoprocTest : public testing::Test {
  protected:
    void SetUp() override {
        root = make_temp_folder("system-coproc");
    }
    void TearDown() override {
        remove_folder(root);
    }
    std::string root;
};

struct LineFault {
    const char* name;
    const char* plan;
};

class SystemCoprocLineTest : public SystemCoprocTest, public testing::WithParamInterface<LineFault> {};

TEST_P(SystemCoprocLineTest, LineFaultsStillCompleteTheUpdate) {
    // Images of 200 KB and 100 KB: some 30 characters hit at this rate on the way there alone.
    DemoPackageSpec spec = small_spec();
    spec.radio_bytes = 200000;
    spec.coproc_bytes = 100000;
    const std::string folder = root + "/device";
    make_device(folder, spec, nullptr, {"firmware", "resources"});
    const SimRun r = sim_run({"--device", folder, "--fault", GetParam().plan});
    ASSERT_EQ(r.status, SimExitReset) << r.describe();
    expect_updated(folder, demo_package_make(spec), false, true, true, false);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SystemCoprocLineTest,
    testing::Values(LineFault{"Lost", "coproc-drop=0.0001"}, LineFault{"Corrupted", "coproc-corrupt=0.0001"},
                    LineFault{"LostAndCorrupted", "coproc-drop=0.0001,coproc-corrupt=0.0001,coproc-seed=7"}),
    [](const testing::TestParamInfo<LineFault>& info) { return std::string(info.param.name); });

// A co-processor that takes 2.5 s over each answer leaves the update quiet that long: no report, no line
// traffic, only timers. A stall watch shorter than that ends the run with status 8 and what each thread
// waits on; a longer one lets the update complete.
TEST_F(SystemCoprocTest, StallWatchEndsARunThatFallsQuiet) {
    struct Case {
        const char* stall;
        int status;
    };
    for(const Case& c : {Case{"2", SimExitDeadlock}, Case{"4", SimExitReset}}) {
        SCOPED_TRACE(c.stall);
        const std::string folder = root + "/device-" + c.stall;
        make_device(folder, small_spec());
        const SimRun r =
            sim_run({"--device", folder, "--fault", "coproc-answer-delay=2500000", "--stall", c.stall});
        ASSERT_EQ(r.status, c.status) << r.describe();
        const bool stalled = c.status == SimExitDeadlock;
        EXPECT_EQ(r.err.find("kernel: no progress for 2 s at tick ") != std::string::npos, stalled)
            << r.describe();
        if(stalled) {
            EXPECT_NE(r.err.find("  \"UpdateWorker\" (priority "), std::string::npos) << r.describe();
            EXPECT_NE(r.err.find("updater-sim: the run ended: no progress (stall)"), std::string::npos)
                << r.describe();
        }
    }
}

TEST_F(SystemCoprocTest, SilentCoprocessorFailsAfterThreeAttempts) {
    const std::string folder = root + "/device";
    make_device(folder, small_spec());
    const SimRun r = sim_run({"--device", folder, "--fault", "coproc-silent=all,coproc-silent-at=boot"});
    ASSERT_EQ(r.status, SimExitErrorScreen) << r.describe();
    // Three attempts at falling rates, then the radio stack's error; the firmware is never tried.
    for(int attempt = 0; attempt < 3; attempt++) {
        const std::string line = "Attempt " + std::to_string(attempt + 1) +
                                 "/3 for 917 NWP update (baud_throttle_ratio: " + std::to_string(attempt) +
                                 ")";
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(r.out.find("Attempt 4/3"), std::string::npos);
    EXPECT_NE(r.out.find("917 NWP update failed after all retries"), std::string::npos);
    EXPECT_EQ(r.out.find("for 917 FW update"), std::string::npos);
    EXPECT_NE(r.err.find("the update failed: NWP write error\n#[5-0]"), std::string::npos) << r.describe();
    EXPECT_EQ(r.logged_stages(), (std::vector<int>{1, 2, 3, 4, 5, 13}));
    EXPECT_FALSE(host_file_exists(folder + "/coproc/nwp-0.rps"));
}

} // namespace
