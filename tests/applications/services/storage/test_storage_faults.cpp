// Card faults under the storage service: each one gives its error to the caller, and what was written
// before it is still there after the next power-on.

#include "storage_test.h"
#include "test_data.h"

#include "fatfs/ff.h"
#include "sdcard_model.h"

namespace {

// Sets the card's fault plan from inside a run, with transfer counts relative to what has happened.
void plan_from_now(uint64_t remove_after, uint64_t stall_after) {
    SdcardFaultPlan plan;
    // Reading the current plan first keeps its other fields, such as the bad-block lists, when
    // only the two transfer limits are replaced below.
    sdcard_model_get_fault_plan(&plan);
    SdcardModelStats stats;
    sdcard_model_get_stats(&stats);
    // The model compares against its running total, so the offset is added to the count so far:
    // after 1000 transfers, a `remove_after` of 600 gives 1600. A zero argument stores plain 0,
    // which is how callers leave that fault out.
    plan.remove_at_transfer = remove_after ? stats.block_transfers + remove_after : 0;
    plan.stall_at_transfer = stall_after ? stats.block_transfers + stall_after : 0;
    sdcard_model_set_fault_plan(&plan);
}

// Adds a persistence check to the storage fixture. Tests break the card in one run, then use a
// second run on the same card to see what survived.
class StorageFaultTest : public StorageTest {
  protected:
    // Expects `file` on the card with exactly `data`, read through the storage service after a power-on.
    void expect_after_power_on(const char* file, const std::vector<uint8_t>& data) {
        // This run passes no options, so it sets no faults itself; the check counts on those of
        // the earlier run being gone by now.
        run([&](Storage* storage) {
            EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
            EXPECT_EQ(read_all(storage, file), data) << file;
        });
    }
};

TEST_F(StorageFaultTest, NoCard) {
    make_card();
    const std::vector<uint8_t> data = test_pattern(5000, 1);
    put("/ext/keep.bin", data);
    StorageRunOptions options;
    // The file is put on the card first, and the fault is set before the scheduler starts, so the
    // firmware already finds no card when it brings the storage up.
    options.before_scheduler = [] {
        SdcardFaultPlan plan{};
        plan.no_card = true;
        sdcard_model_set_fault_plan(&plan);
    };
    FirmwareRun r = run(
        [&](Storage* storage) {
            EXPECT_EQ(storage_common_stat(storage, "/ext/keep.bin", nullptr), FSE_NOT_READY);
            // This path was never created, yet the expected error is the not-ready one: the
            // missing card has to be reported ahead of any lookup of the name.
            EXPECT_EQ(storage_common_stat(storage, "/bkp/x", nullptr), FSE_NOT_READY);
            EXPECT_EQ(storage_common_mkdir(storage, "/ext/d"), FSE_NOT_READY);
            File* file = storage_file_alloc(storage);
            EXPECT_FALSE(storage_file_open(file, "/ext/keep.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            EXPECT_EQ(storage_file_get_error(file), FSE_NOT_READY);
            // The same object is tried as a directory after the failed file open, so a failed open
            // must leave it reusable without a close.
            EXPECT_FALSE(storage_dir_open(file, "/ext"));
            EXPECT_EQ(storage_file_get_error(file), FSE_NOT_READY);
            storage_file_free(file);
        },
        options);
    EXPECT_TRUE(r.console_has("[E][Storage] \e[0mStorage bsp init failed: 1\r\n")) << r.console;
    expect_after_power_on("/ext/keep.bin", data);
}

TEST_F(StorageFaultTest, RemovedDuringAWrite) {
    make_card();
    const std::vector<uint8_t> keep = test_pattern(100000, 2);
    const std::vector<uint8_t> big = test_pattern(1 << 20, 3);
    run([&](Storage* storage) {
        ASSERT_TRUE(write_all(storage, "/ext/keep.bin", keep));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        // Set only after the open, so that creating the file succeeds and the removal lands in the
        // write. The 1 MiB buffer is 2048 blocks of 512 bytes, far more than the 600 transfers
        // allowed.
        plan_from_now(600, 0);
        const size_t written = storage_file_write(file, big.data(), big.size());
        EXPECT_LT(written, big.size());
        EXPECT_EQ(storage_file_get_error(file), FSE_INTERNAL);
        EXPECT_EQ(storage_file_get_internal_error(file), (int32_t)FR_DISK_ERR);
        // Nothing reaches the card any more.
        EXPECT_FALSE(storage_file_close(file));
        // A card lost after mounting gives an internal error here, where the same call in NoCard
        // gives FSE_NOT_READY.
        EXPECT_EQ(storage_common_stat(storage, "/ext/keep.bin", nullptr), FSE_INTERNAL);
        EXPECT_FALSE(write_all(storage, "/ext/other.bin", {1}));
        storage_file_free(file);
    });
    expect_after_power_on("/ext/keep.bin", keep);
}

TEST_F(StorageFaultTest, ReadErrorInAFile) {
    make_card();
    const std::vector<uint8_t> data = test_pattern(64 * 1024, 4);
    put("/ext/data.bin", data);
    // The sector is looked up in the card image, so the file has to be stored before this and not
    // moved afterwards.
    const std::optional<uint32_t> sector = card_file_first_sector(image, "/ext/data.bin");
    ASSERT_TRUE(sector.has_value());
    StorageRunOptions options;
    options.before_scheduler = [&] {
        SdcardFaultPlan plan{};
        // Appends one entry and raises the count to 1. Block 10 of the file starts at byte 5120 of
        // 65536, so the read meets it after some good blocks.
        plan.read_error_blocks[plan.read_error_count++] = *sector + 10;
        sdcard_model_set_fault_plan(&plan);
    };
    run(
        [&](Storage* storage) {
            File* file = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(file, "/ext/data.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            std::vector<uint8_t> back(data.size());
            EXPECT_LT(storage_file_read(file, back.data(), back.size()), data.size());
            EXPECT_EQ(storage_file_get_error(file), FSE_INTERNAL);
            EXPECT_EQ(storage_file_get_internal_error(file), (int32_t)FR_DISK_ERR);
            storage_file_free(file);
            // The bad block holds file data, not the directory entry, yet a stat in the same run
            // must fail too. Only failure is required, not a particular code.
            EXPECT_NE(storage_common_stat(storage, "/ext/data.bin", nullptr), FSE_OK);
        },
        options);
    expect_after_power_on("/ext/data.bin", data);
}

TEST_F(StorageFaultTest, WriteErrorInAFile) {
    make_card();
    const std::vector<uint8_t> keep = test_pattern(20000, 5);
    const std::vector<uint8_t> old_data = test_pattern(64 * 1024, 6);
    put("/ext/keep.bin", keep);
    put("/ext/a.bin", old_data);
    const std::optional<uint32_t> sector = card_file_first_sector(image, "/ext/a.bin");
    ASSERT_TRUE(sector.has_value());
    StorageRunOptions options;
    options.before_scheduler = [&] {
        SdcardFaultPlan plan{};
        // The new data covers blocks 0 to 15 of the file, so a bad block 4 stops the write
        // partway.
        plan.write_error_blocks[plan.write_error_count++] = *sector + 4;
        sdcard_model_set_fault_plan(&plan);
    };
    const std::vector<uint8_t> new_data = test_pattern(8192, 7);
    run(
        [&](Storage* storage) {
            File* file = storage_file_alloc(storage);
            // Opening the existing file without truncating it means the write replaces blocks in
            // place, which is what lets the old tail be compared later.
            ASSERT_TRUE(storage_file_open(file, "/ext/a.bin", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
            EXPECT_LT(storage_file_write(file, new_data.data(), new_data.size()), new_data.size());
            EXPECT_EQ(storage_file_get_error(file), FSE_INTERNAL);
            storage_file_free(file);
        },
        options);
    expect_after_power_on("/ext/keep.bin", keep);
    // The blocks before the bad one took the new data; the rest of the file is as it was.
    std::vector<uint8_t> expected = old_data;
    // Blocks 0 to 3 are 2048 bytes of new data; bytes 2048 to 65535 must still be the old pattern.
    std::copy(new_data.begin(), new_data.begin() + 4 * 512, expected.begin());
    expect_after_power_on("/ext/a.bin", expected);
}

TEST_F(StorageFaultTest, TransferThatNeverEnds) {
    make_card();
    const std::vector<uint8_t> data = test_pattern(30000, 8);
    run([&](Storage* storage) {
        ASSERT_TRUE(write_all(storage, "/ext/keep.bin", data));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/keep.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        // The very next transfer stalls, so the file must already be open; otherwise the open
        // would hang instead of the read.
        plan_from_now(0, 1);
        std::vector<uint8_t> back(data.size());
        const uint32_t start = zeli_get_tick();
        EXPECT_EQ(storage_file_read(file, back.data(), back.size()), 0u);
        const uint32_t elapsed = zeli_get_tick() - start;
        EXPECT_EQ(storage_file_get_error(file), FSE_INTERNAL);
        EXPECT_GE(elapsed, 10000u) << "the block driver waits 10 s for a transfer";
        // The upper bound leaves 100 ticks of slack, so a second full wait, for instance from a
        // retry, would fail the test.
        EXPECT_LT(elapsed, 10100u);
        storage_file_free(file);
    });
    expect_after_power_on("/ext/keep.bin", data);
}

TEST_F(StorageFaultTest, FullCard) {
    CardLayout layout;
    // With 16 of the 19 MiB given to the backup, at most 3 MiB remain for the main partition, so
    // the 4 MiB pattern cannot fit. That is also too few clusters for FAT32, hence the FM_FAT
    // format.
    layout.size_bytes = 19ull << 20;
    layout.backup_bytes = 16ull << 20;
    layout.main_format = FM_FAT;
    make_card(layout);
    const std::vector<uint8_t> data = test_pattern(4 << 20, 9);
    FirmwareRun r = run([&](Storage* storage) {
        uint64_t free_bytes = 0;
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free_bytes, nullptr), FSE_OK);
        ASSERT_LT(free_bytes, data.size());
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/fill.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        const size_t written = storage_file_write(file, data.data(), data.size());
        // The short write must use up every free byte, so the next file finds no cluster left.
        EXPECT_EQ(written, free_bytes);
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        EXPECT_EQ(storage_file_get_internal_error(file), (int32_t)FR_DENIED);
        // Running out of space is not a disk fault, so the close still has to succeed and record
        // the shortened file.
        EXPECT_TRUE(storage_file_close(file));
        // Nothing more fits.
        ASSERT_TRUE(storage_file_open(file, "/ext/more.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        uint8_t byte = 1;
        // Creating the empty file worked because it needs no data cluster; its first byte does,
        // and is refused.
        EXPECT_EQ(storage_file_write(file, &byte, 1), 0u);
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        storage_file_free(file);
    });
    EXPECT_TRUE(r.console_has("[E][StorageExt] \e[0mWrite stopped after ")) << r.console;
    // What the short write stored is the start of the data, on the card and through the service.
    const std::optional<std::vector<uint8_t>> stored = card_read_file(image, "/ext/fill.bin");
    ASSERT_TRUE(stored.has_value());
    // An empty result would make the comparison below pass trivially.
    ASSERT_GT(stored->size(), 0u);
    EXPECT_TRUE(std::equal(stored->begin(), stored->end(), data.begin()));
    expect_after_power_on("/ext/fill.bin", *stored);
}

// A backup partition whose free-space count cannot be read fails its check: neither storage is mounted.
TEST_F(StorageFaultTest, BackupCheckFails) {
    make_card();
    const std::optional<uint32_t> fat = card_fat_sector(image, 0);
    ASSERT_TRUE(fat.has_value());
    StorageRunOptions options;
    options.before_scheduler = [&] {
        SdcardFaultPlan plan{};
        // The bad block is the first partition's FAT sector, which is read when free clusters are
        // counted.
        plan.read_error_blocks[plan.read_error_count++] = *fat;
        sdcard_model_set_fault_plan(&plan);
    };
    FirmwareRun r = run(
        [&](Storage* storage) {
            EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
            EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        },
        options);
    EXPECT_TRUE(r.console_has("[E][Storage] \e[0mBackup check failed: ok\r\n")) << r.console;
    // The main storage must be down because of the backup check, without a mount failure of its
    // own being logged.
    EXPECT_FALSE(r.console_has("External mount failed")) << r.console;
}

TEST_F(StorageFaultTest, RepartitioningALostCard) {
    make_card();
    FirmwareRun r = run([&](Storage* storage) {
        EXPECT_TRUE(storage_backup_read_only(storage, false));
        // The card goes at the next transfer, so the write fails first and the repartitioning then
        // starts on a card that is already lost.
        plan_from_now(1, 0);
        EXPECT_FALSE(write_all(storage, "/ext/x.bin", test_pattern(10000, 1)));
        EXPECT_EQ(storage_sd_make_partitions(storage, "/"), FSE_INTERNAL);
    });
    EXPECT_TRUE(r.console_has("[E][StorageExt] \e[0mdisk_ioctl failed: 3\r\n")) << r.console;
    // The failed attempt must leave the partition table in the image with both its entries.
    EXPECT_EQ(card_partitions(image).size(), 2u);
}

} // namespace
