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
// get through whole. Every damaged packet is caught, and a damaged answer has the sender's last packet go
// again: for each kind of fault, in every one of 16 seeds the image itself arrives and is installed, and the
// updater reports success. With the three kinds together the image still arrives whole in every run, but
// the updater can miss the install result (a character of "Upgradation Successful" lost, where no check
// helps) and fail the run after the install.
TEST_F(SlUpdaterTest, LineFaultSweepWithTheCrc) {
    put("/ext/nwp.rps", image);
    struct Case {
        const char* faults;
        bool every_run_succeeds;
    };
    const std::vector<Case> cases = {
        {"coproc-corrupt=0.001", true},
        {"coproc-drop=0.001", true},
        {"coproc-dup=0.001", true},
        {"coproc-corrupt=0.00034,coproc-drop=0.00033,coproc-dup=0.00033", false},
    };
    for(const Case& c : cases) {
        for(int seed = 1; seed <= 16; seed++) {
            const std::string plan =
                std::string(c.faults) + ",coproc-kermit-maxlx=500,coproc-seed=" + std::to_string(seed);
            SCOPED_TRACE(plan);
            si917_standin_config_reset();
            faults(plan.c_str());
            remove_folder(folder + "/coproc");
            run([&c](Storage*) {
                SlUpdater* updater = sl_updater_alloc();
                const std::vector<SlUpdaterStatus> statuses = update_image(updater, "/ext/nwp.rps", true);
                sl_updater_free(updater);
                ASSERT_FALSE(statuses.empty());
                const std::string journal = si917_standin_journal();
                if(c.every_run_succeeds) {
                    EXPECT_EQ(statuses.back(), SlUpdaterStatusOk) << journal;
                }
                if(statuses.back() == SlUpdaterStatusOk) {
                    EXPECT_GE(si917_standin_installs(), 1u) << "success reported without an install";
                }
                for(const Completed& done : completed_transfers(journal)) {
                    EXPECT_EQ(done.check, 3) << journal;
                    EXPECT_EQ(done.damaged, 0u) << "a damaged packet passed the check\n" << journal;
                }
            });
            EXPECT_TRUE(installed("nwp-0.rps") == as_string(image));
        }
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
