// Line faults on the co-processor's port during whole updates: characters lost, duplicated or corrupted at
// a rate, both ways, over several seeds. Whatever happens nothing stops the system, every attempt ends, a
// success is reported only after an install, and what was installed is the image itself. With the 16-bit
// CRC block check that holds in every run; with a bootloader that knows only the 6-bit check, a damaged
// packet can pass it (the stand-in counts those), and only runs without one are held to it.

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

// Every transfer the stand-in completed: the damaged packets it took and its block check.
struct Completed {
    unsigned damaged;
    int check;
};
std::vector<Completed> completed_transfers(const std::string& journal) {
    std::vector<Completed> out;
    for(size_t at = journal.find("kermit done:"); at != std::string::npos;
        at = journal.find("kermit done:", at + 1)) {
        const std::string line = journal.substr(at, journal.find('\n', at) - at);
        const size_t end = line.find(" damaged packets taken");
        const size_t start = line.rfind(' ', end - 1) + 1;
        const size_t check = line.find("block check ");
        out.push_back({(unsigned)std::stoul(line.substr(start, end - start)),
                       check == std::string::npos ? 0 : std::stoi(line.substr(check + 12))});
    }
    return out;
}

} // namespace

// One character in 1,000 hit, in packets of up to 500 characters (about 250 image bytes), so that most
// get through whole. Every damaged packet is caught: whatever is installed is the image. An attempt can
// still be lost (a reply that lost or gained a character breaks the transfer, and the texts around the
// upload have no check), so not every run installs; every kind of fault has runs that do.
TEST_F(SlUpdaterTest, LineFaultSweepWithTheCrc) {
    put("/ext/nwp.rps", image);
    const std::vector<const char*> cases = {
        "coproc-corrupt=0.001",
        "coproc-drop=0.001",
        "coproc-dup=0.001",
        "coproc-corrupt=0.00034,coproc-drop=0.00033,coproc-dup=0.00033",
    };
    for(const char* faults_of_case : cases) {
        int installing_runs = 0;
        for(int seed = 1; seed <= 4; seed++) {
            const std::string plan =
                std::string(faults_of_case) + ",coproc-kermit-maxlx=500,coproc-seed=" + std::to_string(seed);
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
                const std::string journal = si917_standin_journal();
                for(const Completed& c : completed_transfers(journal)) {
                    EXPECT_EQ(c.check, 3) << journal;
                    EXPECT_EQ(c.damaged, 0u) << "a damaged packet passed the check\n" << journal;
                }
            });
            if(installed("nwp-0.rps") != "(missing)") {
                installing_runs++;
                EXPECT_TRUE(installed("nwp-0.rps") == as_string(image));
            }
        }
        printf("line faults %s: %d of 4 runs installed\n", faults_of_case, installing_runs);
        EXPECT_GE(installing_runs, 1) << faults_of_case;
    }
}

TEST_F(SlUpdaterTest, LineFaultSweepWithTheSixBitCheck) {
    put("/ext/nwp.rps", image);
    const std::vector<const char*> cases = {
        "coproc-corrupt=0.0003",
        "coproc-drop=0.0002",
        "coproc-dup=0.0002",
        "coproc-corrupt=0.0001,coproc-drop=0.0001,coproc-dup=0.0001",
    };
    for(const char* faults_of_case : cases) {
        for(int seed = 1; seed <= 4; seed++) {
            const std::string plan =
                std::string(faults_of_case) + ",coproc-kermit-check1,coproc-seed=" + std::to_string(seed);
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
                EXPECT_EQ(si917_standin_last_transfer().block_check, 1) << journal;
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
