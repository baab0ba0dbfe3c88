// The fault plan's parsing, with the co-processor stand-in's entries registered.

#include "fault_plan.h"
#include "si917_standin.h"

#include <gtest/gtest.h>

namespace {

class FaultPlan : public testing::Test {
  protected:
    void SetUp() override {
        si917_standin_register_faults();
        si917_standin_config_reset();
    }
    void TearDown() override {
        si917_standin_config_reset();
    }
};

} // namespace

TEST_F(FaultPlan, EntriesReachTheirModel) {
    std::string error;
    ASSERT_TRUE(
        fault_plan_apply("coproc-silent=1:3,coproc-silent-at=kermit,coproc-drop=1e-4,coproc-kermit-no-long,"
                         "coproc-install-fail=all,coproc-seed=0x10",
                         &error))
        << error;
    const Si917StandinConfig* c = si917_standin_config();
    EXPECT_FALSE(c->silent.all);
    // A colon separates sessions because the comma already separates entries: `1:3` means sessions
    // 1 and 3, not a range. The value `all` sets the flag instead, as install_fail shows.
    EXPECT_EQ(c->silent.sessions, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(c->silent_at, Si917StandinStageKermit);
    EXPECT_DOUBLE_EQ(c->drop_rate, 1e-4);
    EXPECT_FALSE(c->kermit_long);
    EXPECT_TRUE(c->install_fail.all);
    EXPECT_EQ(c->seed, 16u);
}

TEST_F(FaultPlan, RefusedPlans) {
    struct Case {
        const char* plan;
        const char* error;
    };
    const Case cases[] = {
        {"coproc-nothing=1", "unknown fault coproc-nothing"},
        {"coproc-drop", "fault coproc-drop needs a value (RATE)"},
        {"coproc-kermit-no-long=1", "fault coproc-kermit-no-long takes no value"},
        {"coproc-drop=2", "fault coproc-drop=2: a rate from 0 to 1"},
        {"coproc-silent=0", "fault coproc-silent=0: sessions are \"all\" or numbers from 1 separated by ':'"},
        {"coproc-silent-at=later", "fault coproc-silent-at=later: one of boot, menu, baud, kermit, install"},
        {"coproc-kermit-maxlx=9025", "fault coproc-kermit-maxlx=9025: a number up to 9024"},
        // Packets count from 1: a cut at 0 would never come.
        {"coproc-power-cut=0", "fault coproc-power-cut=0: a number from 1"},
        {"coproc-split=3,,coproc-dup=0.1", "empty fault entry"},
    };
    // The configuration is not reset between cases, so the split of 3 bytes from the last plan is
    // still there for the check after the loop.
    for(const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(fault_plan_apply(c.plan, &error)) << c.plan;
        EXPECT_EQ(error, c.error) << c.plan;
    }
    // Entries before a refused one stay applied.
    EXPECT_EQ(si917_standin_config()->split_bytes, 3u);
}

TEST_F(FaultPlan, HelpListsEveryEntry) {
    const std::string help = fault_plan_help();
    // An entry with a value is listed with its placeholder after `=`, one without a value by its
    // bare name and a space.
    EXPECT_NE(help.find("  coproc-drop=RATE"), std::string::npos) << help;
    EXPECT_NE(help.find("  coproc-kermit-no-long "), std::string::npos) << help;
}
