// The firmware stages' page tasks on the simulated flash: a DFU file written and compared pass by pass, a
// controller fault retried and then given up cleanly, and the compare pass stopping at the first page that
// differs.

#include "lib/toolbox/device_run.h"

#include "flash_model.h"
#include "pack_dfuse.h"
#include "toolbox/update_lib/dfu_file.h"
#include "update_executor/worker/update_task_flash.h"
#include "zeli_hal_flash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

constexpr uint32_t kBase = 0x08000000u;

std::vector<uint8_t> bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> b(size);
    for(size_t i = 0; i < size; i++) {
        b[i] = (uint8_t)(seed * 3 + i * 11 + (i >> 8));
    }
    return b;
}

std::vector<int> progress;
void record_progress(uint8_t percent, void*) {
    progress.push_back(percent);
}

const DfuUpdateTask kWrite = {update_task_flash_program_page, record_progress, check_address_boundaries,
                              nullptr};
const DfuUpdateTask kCompare = {update_task_compare_flash, record_progress, check_address_boundaries,
                                nullptr};

bool pass(const DfuUpdateTask& task, const std::vector<uint8_t>& file) {
    DfuMemoryFile mem{file.data(), file.size(), 0, true};
    const DfuFileSource source = dfu_memory_source(&mem);
    return dfu_source_process_targets(&task, &source, 1);
}

class UpdateTaskFlash : public testing::Test {
  protected:
    void SetUp() override {
        std::string t = (std::filesystem::temp_directory_path() / "update-flash-XXXXXX").string();
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        folder = t;
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        flash_model_clear_fault_plan();
    }
    FirmwareRun run(std::function<void()> body, const char* fault = nullptr) {
        FirmwareRunOptions options;
        options.device_folder = folder;
        options.before_scheduler = [fault] {
            if(fault) {
                FlashFaultPlan plan{};
                ASSERT_TRUE(flash_fault_plan_add(&plan, fault));
                flash_model_set_fault_plan(&plan);
            }
        };
        FirmwareRun r = firmware_run_service(std::move(body), options);
        EXPECT_TRUE(r.child_ok) << r.failure << "\n" << r.console;
        return r;
    }
    std::vector<uint8_t> flash_file() const {
        std::ifstream in(std::filesystem::path(folder) / FLASH_MODEL_FILE, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string folder;
};

} // namespace

TEST_F(UpdateTaskFlash, WritePassThenComparePassLeaveTheImageInFlash) {
    DfuseTarget t;
    t.elements = {{kBase + 8192, bytes(20000, 1)}, {kBase + 4 * 8192, bytes(100, 2)}};
    const std::vector<uint8_t> file = dfuse_build({t});
    run([&] {
        EXPECT_TRUE(pass(kWrite, file));
        EXPECT_TRUE(pass(kCompare, file));
        FlashModelStats s;
        flash_model_get_stats(&s);
        EXPECT_EQ(s.erases, 4u); // pages 1, 2, 3 and 4
        EXPECT_EQ(s.bursts, 64u + 64u + 28u);
        EXPECT_EQ(s.quad_words, 2u + 7u); // 20000 = 156 bursts and 32 bytes; 100 = 7 quad-words
    });
    const std::vector<uint8_t> flash = flash_file();
    ASSERT_EQ(flash.size(), 4u << 20);
    std::vector<uint8_t> expect(4u << 20, 0xFF);
    std::copy(t.elements[0].data.begin(), t.elements[0].data.end(), expect.begin() + 8192);
    std::copy(t.elements[1].data.begin(), t.elements[1].data.end(), expect.begin() + 4 * 8192);
    EXPECT_TRUE(flash == expect);
}

TEST_F(UpdateTaskFlash, ControllerFaultIsRetriedOnThePageAndThenFailsThePass) {
    DfuseTarget t;
    t.elements = {{kBase, bytes(9000, 3)}};
    const std::vector<uint8_t> file = dfuse_build({t});
    // Operation 3 is the second burst of page 0: the page is erased and written again.
    FirmwareRun r = run(
        [&] {
            EXPECT_TRUE(pass(kWrite, file));
            EXPECT_TRUE(pass(kCompare, file));
        },
        "flash-error=3:progerr");
    EXPECT_TRUE(has_log_line(r.console, 'W', "UpdExecTask", "Flash page 0: programming attempt 1/3 failed"))
        << r.console;
    EXPECT_FALSE(r.crashed);
    // Every operation from the third on fails: three attempts, then the pass fails without a crash.
    r = run([&] { EXPECT_FALSE(pass(kWrite, file)); }, "flash-error=3-1002:wrperr");
    EXPECT_TRUE(has_log_line(r.console, 'W', "UpdExecTask", "Flash page 0: programming attempt 3/3 failed"))
        << r.console;
    EXPECT_TRUE(has_log_line(r.console, 'E', "UpdExecTask", "Flash page 0 could not be programmed"))
        << r.console;
    EXPECT_FALSE(r.crashed);
}

TEST_F(UpdateTaskFlash, ComparePassStopsAtTheFirstPageThatDiffers) {
    DfuseTarget t;
    t.elements = {{kBase, bytes(3 * 8192, 4)}};
    const std::vector<uint8_t> file = dfuse_build({t});
    // Operation 66 + 2 is a burst of page 1 (operation 1 erases page 0, 2..65 are its bursts, 66 erases page
    // 1).
    run(
        [&] {
            EXPECT_TRUE(pass(kWrite, file));
            progress.clear();
            EXPECT_FALSE(pass(kCompare, file));
            // Page 0 compared (33 %), page 1 differs: no further report.
            EXPECT_EQ(progress, (std::vector<int>{0, 33}));
        },
        "flash-corrupt=68");
}
