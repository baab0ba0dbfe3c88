// The card in the slot as the SD/MMC host sees it: identification, block transfers on the virtual clock,
// the image file, and every fault of the plan.

#include "firmware_run.h"
#include "sdcard_model.h"
#include "zeli_hal_sdmmc.h"

#include "core/kernel.h"
#include "core/thread.h"
#include "host_kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> out(size);
    for(size_t i = 0; i < size; i++) {
        out[i] = (uint8_t)(seed + i * 7 + (i >> 9));
    }
    return out;
}

class SdcardModelTest : public testing::Test {
  protected:
    void SetUp() override {
        folder = make_temp_folder("sdcard");
        image = folder + "/card.img";
    }
    void TearDown() override {
        remove_folder(folder);
    }
    void make_image(uint64_t bytes) {
        std::ofstream(image, std::ios::binary).close();
        ASSERT_EQ(truncate(image.c_str(), (off_t)bytes), 0);
    }
    std::vector<uint8_t> image_blocks(uint32_t first, uint32_t count) const {
        std::ifstream in(image, std::ios::binary);
        in.seekg((std::streamoff)first * 512);
        std::vector<uint8_t> out((size_t)count * 512);
        in.read(reinterpret_cast<char*>(out.data()), (std::streamsize)out.size());
        return out;
    }
    FirmwareRun run(std::function<void()> body, std::function<void()> before = nullptr) {
        FirmwareRunOptions options;
        options.device_folder = folder;
        options.before_scheduler = before;
        FirmwareRun r = firmware_run_service(std::move(body), options);
        EXPECT_TRUE(r.child_ok) << r.failure << "\n" << r.console;
        return r;
    }
    // Sets a fault plan on top of the current one, with counts relative to the transfers done so far.
    static void plan_from_now(uint64_t remove_after, uint64_t stall_after) {
        SdcardFaultPlan plan;
        sdcard_model_get_fault_plan(&plan);
        SdcardModelStats stats;
        sdcard_model_get_stats(&stats);
        if(remove_after) {
            plan.remove_at_transfer = stats.block_transfers + remove_after;
        }
        if(stall_after) {
            plan.stall_at_transfer = stats.block_transfers + stall_after;
        }
        sdcard_model_set_fault_plan(&plan);
    }
    std::string folder;
    std::string image;
};

TEST(SdcardFaultPlan, Items) {
    struct Case {
        const char* item;
        bool ok;
    };
    const Case cases[] = {
        {"card-absent", true},
        {"card-removed=12", true},
        {"card-stall=0x10", true},
        {"card-read-error=7", true},
        {"card-write-error=8", true},
        {"card-power-cut=5", true},
        {"card-power-cut=0", false},
        {"card-removed=0", false},
        {"card-removed=", false},
        {"card-removed=1x", false},
        {"card-stall=-1", false},
        {"card-read-error", false},
        {"card-absent=1", false},
        {"card-read-error=4294967296", false},
        {"card", false},
        {"uart-drop=3", false},
        {"", false},
    };
    for(const Case& c : cases) {
        SdcardFaultPlan plan{};
        EXPECT_EQ(sdcard_fault_plan_add(&plan, c.item), c.ok) << c.item;
    }
    SdcardFaultPlan plan{};
    ASSERT_TRUE(sdcard_fault_plan_add(&plan, "card-removed=12"));
    ASSERT_TRUE(sdcard_fault_plan_add(&plan, "card-stall=0x10"));
    ASSERT_TRUE(sdcard_fault_plan_add(&plan, "card-read-error=7"));
    ASSERT_TRUE(sdcard_fault_plan_add(&plan, "card-write-error=8"));
    ASSERT_TRUE(sdcard_fault_plan_add(&plan, "card-power-cut=0x21"));
    EXPECT_EQ(plan.power_cut_at_write, 33u);
    EXPECT_EQ(plan.remove_at_transfer, 12u);
    EXPECT_EQ(plan.stall_at_transfer, 16u);
    EXPECT_TRUE(sdcard_fault_plan_is_read_error(&plan, 7));
    EXPECT_FALSE(sdcard_fault_plan_is_read_error(&plan, 8));
    EXPECT_TRUE(sdcard_fault_plan_is_write_error(&plan, 8));
    EXPECT_FALSE(plan.no_card);
    // A full block list refuses more and stays as it was.
    for(uint32_t i = 1; i < SDCARD_FAULT_MAX_BLOCKS; i++) {
        ASSERT_TRUE(sdcard_fault_plan_add(&plan, ("card-read-error=" + std::to_string(100 + i)).c_str()));
    }
    EXPECT_FALSE(sdcard_fault_plan_add(&plan, "card-read-error=999"));
    EXPECT_EQ(plan.read_error_count, SDCARD_FAULT_MAX_BLOCKS);
    EXPECT_FALSE(sdcard_fault_plan_is_read_error(&plan, 999));
}

TEST_F(SdcardModelTest, EmptySlotAndAbsentCard) {
    run([] {
        EXPECT_EQ(zeli_hal_sdmmc_init_card(), ZeliHalSdErrorNoCard);
        EXPECT_FALSE(zeli_hal_sd_alive());
        uint8_t block[512];
        EXPECT_EQ(zeli_hal_sdmmc_read_blocks(block, 0, 1, 100), ZeliHalSdErrorNotInitialised);
        ZeliHalSdInfo info;
        EXPECT_EQ(zeli_hal_sdmmc_get_card_info(&info), ZeliHalSdErrorNotInitialised);
    });
    make_image(1 << 20);
    run(
        [] {
            EXPECT_FALSE(sdcard_model_is_inserted());
            EXPECT_EQ(zeli_hal_sdmmc_init_card(), ZeliHalSdErrorNoCard);
        },
        [] {
            SdcardFaultPlan plan{};
            plan.no_card = true;
            sdcard_model_set_fault_plan(&plan);
        });
}

TEST_F(SdcardModelTest, IdentityAndCapacity) {
    make_image((8u << 20) + 100); // a tail shorter than a block is not part of the card
    run([] {
        SdcardIdentity identity = {0x42, {'Q', 'R', 0}, {'A', 'B', 'C', 'D', 'E', 0}, 3, 1, 77, 2, 2023};
        sdcard_model_set_identity(&identity);
        ASSERT_EQ(zeli_hal_sdmmc_init_card(), ZeliHalSdErrorNone);
        EXPECT_TRUE(zeli_hal_sd_alive());
        ZeliHalSdInfo info;
        ASSERT_EQ(zeli_hal_sdmmc_get_card_info(&info), ZeliHalSdErrorNone);
        EXPECT_EQ(info.block_count, 16384u);
        EXPECT_EQ(info.block_size, 512u);
        EXPECT_EQ(info.manufacturer_id, 0x42);
        EXPECT_STREQ(info.oem_id, "QR");
        EXPECT_STREQ(info.product_name, "ABCDE");
        EXPECT_EQ(info.product_revision_major, 3);
        EXPECT_EQ(info.product_revision_minor, 1);
        EXPECT_EQ(info.product_serial_number, 77u);
        EXPECT_EQ(info.manufacturing_month, 2);
        EXPECT_EQ(info.manufacturing_year, 2023);
        // Last block in range, one past it not; a refused range is no transfer failure.
        uint8_t block[512];
        EXPECT_EQ(zeli_hal_sdmmc_read_blocks(block, 16383, 1, 100), ZeliHalSdErrorNone);
        EXPECT_EQ(zeli_hal_sdmmc_read_blocks(block, 16383, 2, 100), ZeliHalSdErrorParameter);
        EXPECT_EQ(zeli_hal_sdmmc_read_blocks(block, 0, 0, 100), ZeliHalSdErrorParameter);
        EXPECT_TRUE(zeli_hal_sd_alive());
    });
}

TEST_F(SdcardModelTest, BlocksReachTheImageAndComeBack) {
    make_image(4 << 20);
    const std::vector<uint8_t> data = pattern(3 * 512, 1);
    run([&] {
        ASSERT_EQ(zeli_hal_sdmmc_init_card(), ZeliHalSdErrorNone);
        // Any alignment: one byte into a buffer.
        std::vector<uint8_t> buffer(data.size() + 1);
        memcpy(buffer.data() + 1, data.data(), data.size());
        ASSERT_EQ(zeli_hal_sdmmc_write_blocks(buffer.data() + 1, 100, 3, 1000), ZeliHalSdErrorNone);
        std::vector<uint8_t> back(data.size() + 1);
        ASSERT_EQ(zeli_hal_sdmmc_read_blocks(back.data() + 1, 100, 3, 1000), ZeliHalSdErrorNone);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + 1));
        SdcardModelStats stats;
        sdcard_model_get_stats(&stats);
        EXPECT_EQ(stats.blocks_written, 3u);
        EXPECT_EQ(stats.blocks_read, 3u);
    });
    EXPECT_EQ(image_blocks(100, 3), data);
    EXPECT_EQ(image_blocks(99, 1), std::vector<uint8_t>(512, 0));
}

// The caller sleeps through a transfer (lower-priority threads run meanwhile), and the transfer takes
// at least the time its data needs on a 25 MB/s bus.
TEST_F(SdcardModelTest, TransfersTakeBusTimeWhileTheCallerSleeps) {
    make_image(4 << 20);
    run([] {
        ASSERT_EQ(zeli_hal_sdmmc_init_card(), ZeliHalSdErrorNone);
        struct LowState {
            std::atomic<bool> stop{false};
            std::atomic<uint32_t> ticks{0};
        } state;
        ZeliThread* low = zeli_thread_alloc_ex(
            "Low", 2048,
            [](void* context) -> int32_t {
                auto* state = static_cast<LowState*>(context);
                while(!state->stop) {
                    state->ticks++;
                    zeli_delay_ms(1);
                }
                return 0;
            },
            &state);
        zeli_thread_set_priority(low, ZeliThreadPriorityLow);
        zeli_thread_start(low);
        std::vector<uint8_t> buffer(1024 * 512);
        for(bool write : {false, true}) {
            const uint32_t before_ticks = state.ticks;
            const uint64_t start = kern_time_ns();
            const ZeliHalSdError error = write ? zeli_hal_sdmmc_write_blocks(buffer.data(), 0, 1024, 1000)
                                               : zeli_hal_sdmmc_read_blocks(buffer.data(), 0, 1024, 1000);
            ASSERT_EQ(error, ZeliHalSdErrorNone);
            const uint64_t elapsed = kern_time_ns() - start;
            const uint64_t floor = (uint64_t)buffer.size() * 1000000000ull / 25000000ull;
            EXPECT_GE(elapsed, floor) << write;
            EXPECT_LE(elapsed, floor + floor / 10 + 1000000) << write; // framing, gaps, latency
            // A delay of one tick lasts one to two ticks.
            EXPECT_GE(state.ticks - before_ticks, floor / 2000000 - 1) << write;
        }
        state.stop = true;
        zeli_thread_join(low);
        zeli_thread_free(low);
    });
}

TEST_F(SdcardModelTest, RemovalKeepsWhatWasWrittenBefore) {
    make_image(1 << 20);
    const std::vector<uint8_t> data = pattern(8 * 512, 2);
    run([&] {
        ASSERT_EQ(zeli_hal_sdmmc_init_card(), ZeliHalSdErrorNone);
        plan_from_now(3, 0);
        EXPECT_EQ(zeli_hal_sdmmc_write_blocks(data.data(), 200, 8, 1000), ZeliHalSdErrorTransfer);
        EXPECT_FALSE(zeli_hal_sd_alive());
        EXPECT_FALSE(sdcard_model_is_inserted());
        uint8_t block[512];
        EXPECT_EQ(zeli_hal_sdmmc_read_blocks(block, 200, 1, 1000), ZeliHalSdErrorNotInitialised);
        EXPECT_EQ(zeli_hal_sdmmc_init_card(), ZeliHalSdErrorNoCard);
    });
    EXPECT_EQ(image_blocks(200, 2), std::vector<uint8_t>(data.begin(), data.begin() + 1024));
    EXPECT_EQ(image_blocks(202, 6), std::vector<uint8_t>(6 * 512, 0));
    // The next power-on has the card back, with the two blocks.
    run([&] {
        ASSERT_EQ(zeli_hal_sdmmc_init_card(), ZeliHalSdErrorNone);
        std::vector<uint8_t> back(1024);
        ASSERT_EQ(zeli_hal_sdmmc_read_blocks(back.data(), 200, 2, 1000), ZeliHalSdErrorNone);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
        SdcardModelStats stats;
        sdcard_model_get_stats(&stats);
        EXPECT_EQ(stats.block_transfers, 2u);
        EXPECT_FALSE(stats.removed);
    });
}

TEST_F(SdcardModelTest, BadBlocksStopTheTransferThere) {
    make_image(1 << 20);
    const std::vector<uint8_t> data = pattern(4 * 512, 3);
    run(
        [&] {
            ASSERT_EQ(zeli_hal_sdmmc_init_card(), ZeliHalSdErrorNone);
            ASSERT_EQ(zeli_hal_sdmmc_write_blocks(data.data(), 48, 4, 1000), ZeliHalSdErrorNone);
            std::vector<uint8_t> back(4 * 512, 0xEE);
            EXPECT_EQ(zeli_hal_sdmmc_read_blocks(back.data(), 48, 4, 1000), ZeliHalSdErrorTransfer);
            EXPECT_TRUE(std::equal(back.begin(), back.begin() + 1024, data.begin()));
            EXPECT_EQ(back[1024], 0xEE);
            EXPECT_FALSE(zeli_hal_sd_alive());
            // A new initialisation brings the card back; the bad write block stops a write likewise.
            ASSERT_EQ(zeli_hal_sdmmc_init_card(), ZeliHalSdErrorNone);
            EXPECT_EQ(zeli_hal_sdmmc_write_blocks(data.data(), 58, 4, 1000), ZeliHalSdErrorTransfer);
            EXPECT_FALSE(zeli_hal_sd_alive());
        },
        [] {
            SdcardFaultPlan plan{};
            sdcard_fault_plan_add(&plan, "card-read-error=50");
            sdcard_fault_plan_add(&plan, "card-write-error=60");
            sdcard_model_set_fault_plan(&plan);
        });
    EXPECT_EQ(image_blocks(58, 2), std::vector<uint8_t>(data.begin(), data.begin() + 1024));
    EXPECT_EQ(image_blocks(60, 2), std::vector<uint8_t>(1024, 0));
}

TEST_F(SdcardModelTest, StalledTransferEndsWithTheTimeout) {
    make_image(1 << 20);
    run([] {
        ASSERT_EQ(zeli_hal_sdmmc_init_card(), ZeliHalSdErrorNone);
        plan_from_now(0, 1);
        uint8_t block[512];
        const uint32_t start = zeli_get_tick();
        EXPECT_EQ(zeli_hal_sdmmc_read_blocks(block, 5, 1, 250), ZeliHalSdErrorTimeout);
        const uint32_t elapsed = zeli_get_tick() - start;
        EXPECT_GE(elapsed, 250u);
        EXPECT_LE(elapsed, 252u);
        EXPECT_FALSE(zeli_hal_sd_alive());
        EXPECT_FALSE(sdcard_model_is_busy());
        SdcardModelStats stats;
        sdcard_model_get_stats(&stats);
        EXPECT_TRUE(stats.hung);
        // The card answers nothing more until the next power-on.
        EXPECT_EQ(zeli_hal_sdmmc_init_card(), ZeliHalSdErrorNoCard);
    });
}

TEST_F(SdcardModelTest, ZerosOverHolesKeepTheImageSparse) {
    make_image(64 << 20);
    run([] {
        ASSERT_EQ(zeli_hal_sdmmc_init_card(), ZeliHalSdErrorNone);
        std::vector<uint8_t> zeros(2048 * 512, 0);
        ASSERT_EQ(zeli_hal_sdmmc_write_blocks(zeros.data(), 1000, 2048, 1000), ZeliHalSdErrorNone);
        std::vector<uint8_t> one(512, 0x5A);
        ASSERT_EQ(zeli_hal_sdmmc_write_blocks(one.data(), 70000, 1, 1000), ZeliHalSdErrorNone);
        // Zeros over data are written.
        ASSERT_EQ(zeli_hal_sdmmc_write_blocks(zeros.data(), 70000, 1, 1000), ZeliHalSdErrorNone);
        ASSERT_EQ(zeli_hal_sdmmc_read_blocks(one.data(), 70000, 1, 1000), ZeliHalSdErrorNone);
        EXPECT_EQ(one, std::vector<uint8_t>(512, 0));
    });
    struct stat st;
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_LT((uint64_t)st.st_blocks * 512, 64u * 1024) << "allocated bytes of a 64 MiB image";
}

// First touches count what a piece of work needed, each block once per window, however often it moved;
// a zero write is one command that stores zeros over what was there.
TEST_F(SdcardModelTest, FirstTouchesCountEachBlockOncePerWindowAndZerosGoInOneCommand) {
    make_image(4 << 20);
    const std::vector<uint8_t> data = pattern(8 * 512, 3);
    run([&] {
        ASSERT_EQ(zeli_hal_sdmmc_init_card(), ZeliHalSdErrorNone);
        std::vector<uint8_t> back(8 * 512);
        ASSERT_EQ(zeli_hal_sdmmc_write_blocks(data.data(), 10, 2, 1000), ZeliHalSdErrorNone);
        ASSERT_EQ(zeli_hal_sdmmc_write_blocks(data.data(), 10, 2, 1000), ZeliHalSdErrorNone);
        ASSERT_EQ(zeli_hal_sdmmc_read_blocks(back.data(), 10, 4, 1000), ZeliHalSdErrorNone);
        ASSERT_EQ(zeli_hal_sdmmc_read_blocks(back.data(), 12, 4, 1000), ZeliHalSdErrorNone); // 12, 13 again
        SdcardModelStats stats;
        sdcard_model_get_stats(&stats);
        EXPECT_EQ(stats.blocks_written, 4u);
        EXPECT_EQ(stats.first_writes, 2u);
        EXPECT_EQ(stats.blocks_read, 8u);
        EXPECT_EQ(stats.first_reads, 6u);

        sdcard_model_begin_window(); // the same blocks count once more in the new window
        ASSERT_EQ(zeli_hal_sdmmc_read_blocks(back.data(), 10, 1, 1000), ZeliHalSdErrorNone);
        ASSERT_EQ(zeli_hal_sdmmc_write_blocks(data.data(), 8, 8, 1000), ZeliHalSdErrorNone);
        const uint64_t commands = stats.commands + 2;
        ASSERT_EQ(zeli_hal_sdmmc_write_zeros(9, 4, 1000), ZeliHalSdErrorNone);
        sdcard_model_get_stats(&stats);
        EXPECT_EQ(stats.first_reads, 7u);
        EXPECT_EQ(stats.first_writes, 2u + 8u); // the zeros fall on blocks this window wrote already
        EXPECT_EQ(stats.blocks_written, 4u + 8u + 4u);
        EXPECT_EQ(stats.commands, commands + 1);
        EXPECT_EQ(zeli_hal_sdmmc_write_zeros(4095 * 2, 3, 1000), ZeliHalSdErrorParameter);
        EXPECT_EQ(zeli_hal_sdmmc_write_zeros(9, 0, 1000), ZeliHalSdErrorParameter);
    });
    std::vector<uint8_t> expect(data.begin(), data.begin() + 512);
    expect.resize(5 * 512, 0);
    expect.insert(expect.end(), data.begin() + 5 * 512, data.end());
    EXPECT_EQ(image_blocks(8, 8), expect);
}

} // namespace
