// A power cut at any point of the update, then a second run on the same device folder: the second run
// completes the update. The cut is the end of the first run (--until) at a virtual time inside the flash
// writing, the co-processor upload or the resources unpack, taken from the stage figures of a reference
// run (every run of the same folder repeats it exactly); the device folder keeps whatever the models wrote
// until then. Or it is the flash model's own power cut at its N-th operation.

#include "sim_run.h"

#include "firmware_run.h"
#include "update_executor/worker/update_task_tables.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct Window {
    int stage;      // the stage the cut falls into
    double start_s; // its start and duration in the reference run, virtual seconds since power-on
    double duration_s;
};

class SystemPowerCutTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The reference run gives the stages' times; every run of the same folder repeats them exactly.
        const std::string root = make_temp_folder("system-power-ref");
        make_device(root + "/device", small_spec());
        reference = new SimRun(sim_run({"--device", root + "/device"}));
        remove_folder(root);
    }
    static void TearDownTestSuite() {
        delete reference;
        reference = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(reference->status, SimExitReset) << reference->describe();
        root = make_temp_folder("system-power-cut");
    }
    void TearDown() override {
        remove_folder(root);
    }
    static Window window(int stage) {
        Window w{stage, 0, 0};
        EXPECT_TRUE(reference->stage_time(update_task_stage_descr[stage], &w.start_s, &w.duration_s))
            << update_task_stage_descr[stage] << "\n"
            << reference->err;
        EXPECT_GT(w.duration_s, 0);
        return w;
    }
    // Cuts, then powers on again and checks the completed update.
    void cut_and_resume(const std::string& name, const std::vector<std::string>& cut_args, int cut_status,
                        int cut_stage, const DemoPackageSpec& spec = small_spec()) {
        const std::string folder = root + "/" + name;
        make_device(folder, spec);
        std::vector<std::string> args = {"--device", folder};
        args.insert(args.end(), cut_args.begin(), cut_args.end());
        const SimRun cut = sim_run(args);
        ASSERT_EQ(cut.status, cut_status) << cut.describe();
        ASSERT_FALSE(cut.logged_stages().empty());
        EXPECT_EQ(cut.logged_stages().back(), cut_stage) << cut.describe();
        const SimRun again = sim_run({"--device", folder});
        ASSERT_EQ(again.status, SimExitReset) << again.describe();
        EXPECT_EQ(again.logged_stages(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        expect_updated(folder, demo_package_make(spec), true, true, true, true);
    }
    static SimRun* reference;
    std::string root;
};

SimRun* SystemPowerCutTest::reference = nullptr;

TEST_F(SystemPowerCutTest, CutInsideAStageThenTheNextRunCompletes) {
    const Window windows[] = {window(UpdateExecutorTaskStageFlashWrite),
                              window(UpdateExecutorTaskStage917RadioWrite),
                              window(UpdateExecutorTaskStageResourcesFileUnpack)};
    for(const Window& w : windows) {
        for(int quarter = 1; quarter <= 3; quarter++) {
            SCOPED_TRACE("stage " + std::to_string(w.stage) + ", quarter " + std::to_string(quarter));
            char at[32];
            snprintf(at, sizeof(at), "%.6f", w.start_s + w.duration_s * quarter / 4);
            cut_and_resume("stage" + std::to_string(w.stage) + "-" + std::to_string(quarter), {"--until", at},
                           SimExitTimeLimit, w.stage);
        }
    }
}

TEST_F(SystemPowerCutTest, FlashModelCutsThePowerThenTheNextRunCompletes) {
    // Operations: page 0's erase, its first burst, page 1's erase, a burst of the last page
    // (the firmware of 40000 bytes is 4 full pages and 6784 bytes: 53 bursts, no quad-word).
    for(const char* at : {"1", "2", "66", "300"}) {
        SCOPED_TRACE(at);
        cut_and_resume(std::string("op") + at, {"--fault", std::string("flash-power-cut=") + at},
                       SimExitPowerOff, UpdateExecutorTaskStageFlashWrite);
    }
}

TEST_F(SystemPowerCutTest, CardCutWhileFoldersFillThenTheNextRunCompletes) {
    // Six files in each folder of the unpack: the sixth file's entries follow five sets of three and
    // used to reach into the folder's next sector, so did a folder's own set in a parent with files.
    // Each cut point fell between the two sector writes of one such set on the earlier on-card order
    // (the folder named could then not be listed): demo_0, demo_0/grp_0/sub_0, demo_0/grp_0/sub_1.
    DemoPackageSpec spec = small_spec();
    spec.resource_files = 240;
    spec.resource_max_bytes = 600;
    for(const char* at : {"135", "207", "244"}) {
        SCOPED_TRACE(at);
        cut_and_resume(std::string("card") + at, {"--fault", std::string("card-power-cut=") + at},
                       SimExitPowerOff, UpdateExecutorTaskStageResourcesFileUnpack, spec);
    }
}

} // namespace
