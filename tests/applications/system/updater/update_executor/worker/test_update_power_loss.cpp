// Power loss during a firmware update: the power is cut at each erase and each programming in turn, then
// the device starts again on the same folder. The session and pointer files stay until the update has
// succeeded, so the next start runs the update again, and it must always end with the image in flash.

#include "update_run.h"

using namespace update_run;

namespace {

bool has_file(const std::vector<std::pair<std::string, Bytes>>& files, const std::string& name) {
    for(const auto& f : files) {
        if(f.first == name) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST_F(UpdateRun, PowerCutAtEveryFlashOperationThenTheNextStartCompletesTheUpdate) {
    // Page 0 whole (an erase and 64 bursts), page 1 with 200 bytes (an erase, a burst and 5 quad-words).
    with_firmware(8192 + 200, 21);
    const uint64_t operations = 1 + 64 + 1 + 1 + 5;
    const Bytes old_flash = pattern(4u << 20, 77);
    std::string error;
    for(uint64_t cut = 1; cut <= operations + 1; cut++) {
        SCOPED_TRACE("power cut at operation " + std::to_string(cut));
        fs::remove_all(device);
        fs::create_directories(device);
        ASSERT_TRUE(card_make(card(), CardLayout{}, &error)) << error;
        write_bytes(device / FLASH_MODEL_FILE, old_flash);
        stage();

        const std::string plan = "flash-power-cut=" + std::to_string(cut);
        FirmwareRun first = run(plan.c_str());
        if(cut > operations) {
            // Past the last operation nothing is cut: the plan fits the update exactly.
            EXPECT_EQ(first.exit, KernExitReset) << first.console;
            EXPECT_TRUE(flash() == expected_flash(&old_flash));
            continue;
        }
        ASSERT_EQ(first.exit, KernExitPowerOff) << first.console;
        const auto after_cut = card_files(card());
        EXPECT_TRUE(has_file(after_cut, "/ext/.update_session.json"));
        EXPECT_TRUE(has_file(after_cut, "/ext/.sys_update.txt"));

        FirmwareRun second = run();
        EXPECT_EQ(second.exit, KernExitReset) << second.console;
        EXPECT_FALSE(second.crashed);
        EXPECT_TRUE(flash() == expected_flash(&old_flash));
        EXPECT_FALSE(has_file(card_files(card()), "/ext/.update_session.json"));
    }
}
