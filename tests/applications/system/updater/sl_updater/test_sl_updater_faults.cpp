// Line faults on the co-processor's port during whole updates: characters lost, duplicated or corrupted at
// a rate, both ways, over several seeds. Whatever happens nothing stops the system, every attempt ends, a
// success is reported only after an install, and what was installed is the image itself, unless a packet
// the line had damaged passed the 6-bit block check of the protocol (the stand-in counts those).

#include "sl_updater_fixture.h"
#include "test_data.h"

#include "device.h"

namespace {

const std::vector<uint8_t> image = test_pattern(40000, 21);

// The damaged packets the last install took, from the stand-in's journal ("kermit done: ... N damaged
// packets taken" before "installed ...").
unsigned damaged_in_install(const std::string& journal) {
    const size_t installed = journal.rfind(" installed ");
    const size_t done = journal.rfind("kermit done:", installed);
    const size_t end = journal.find(" damaged packets taken", done);
    const size_t start = journal.rfind(' ', end - 1) + 1;
    return (unsigned)std::stoul(journal.substr(start, end - start));
}

} // namespace

TEST_F(SlUpdaterTest, LineFaultSweep) {
    put("/ext/nwp.rps", image);
    const std::vector<const char*> cases = {
        "coproc-corrupt=0.0003",
        "coproc-drop=0.0002",
        "coproc-dup=0.0002",
        "coproc-corrupt=0.0001,coproc-drop=0.0001,coproc-dup=0.0001",
    };
    for(const char* faults_of_case : cases) {
        for(int seed = 1; seed <= 4; seed++) {
            const std::string plan = std::string(faults_of_case) + ",coproc-seed=" + std::to_string(seed);
            SCOPED_TRACE(plan);
            si917_standin_config_reset();
            faults(plan.c_str());
            remove_folder(folder + "/coproc");
            run([](Storage*) {
                SlUpdater* updater = sl_updater_alloc();
                const std::vector<SlUpdaterStatus> statuses = update_image(updater, "/ext/nwp.rps", true);
                sl_updater_free(updater);
                ASSERT_FALSE(statuses.empty());
                if(statuses.back() == SlUpdaterStatusOk) {
                    EXPECT_GE(si917_standin_installs(), 1u) << "success reported without an install";
                }
                if(si917_standin_installs() == 0) {
                    return;
                }
                const std::string journal = si917_standin_journal();
                const bool damaged = damaged_in_install(journal) > 0;
                if(!damaged) {
                    EXPECT_TRUE(host_file(hostdev_path("coproc/nwp-0.rps")) == as_string(image)) << journal;
                }
                printf("line faults: installed%s\n",
                       damaged ? " after a damaged packet passed the check" : "");
            });
        }
    }
}
