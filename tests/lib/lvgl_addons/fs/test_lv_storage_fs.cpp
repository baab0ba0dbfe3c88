// Files of the card through the graphics layer's file access: paths without a drive letter, the seek
// rules, reads through the read cache, folders, and what a missing file gives.

#include "applications/services/storage/storage_test.h"
#include "lvgl_addons/fs/lv_fs.h"
#include "test_data.h"

#include <vector>

namespace {

class LvStorageFs : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        make_card();
    }
};

TEST_F(LvStorageFs, APathWithoutALetterOpensTheFileOnTheCardAndReadsItThroughTheCache) {
    const std::vector<uint8_t> data = test_pattern(12000, 5);
    put("/ext/apps_assets/shared/images/checkmark_front_8x8.image", data);
    run([&](Storage*) {
        lv_fs_init();
        lv_storage_driver_init();
        EXPECT_EQ(lv_fs_get_drv('C'), &lv_storage_fs_driver);
        lv_fs_file_t f;
        ASSERT_EQ(lv_fs_open(&f, "/ext/apps_assets/shared/images/checkmark_front_8x8.image", LV_FS_MODE_RD),
                  LV_FS_RES_OK);
        std::vector<uint8_t> got(data.size());
        uint32_t offset = 0;
        // Pieces smaller than, equal to and larger than the 5120-byte cache.
        for(uint32_t piece : {100u, 5120u, 6000u, 780u}) {
            uint32_t br = 0;
            ASSERT_EQ(lv_fs_read(&f, got.data() + offset, piece, &br), LV_FS_RES_OK);
            ASSERT_EQ(br, piece);
            offset += br;
        }
        EXPECT_EQ(got, data);
        uint32_t br = 1;
        EXPECT_EQ(lv_fs_read(&f, got.data(), 10, &br), LV_FS_RES_OK);
        EXPECT_EQ(br, 0u); // at the end: nothing, and the count says so
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
    });
}

TEST_F(LvStorageFs, SeeksFromTheEndCountBackAndStopAtTheStart) {
    put("/ext/f100", test_pattern(100, 1));
    run([&](Storage*) {
        lv_fs_init();
        lv_storage_driver_init();
        struct Case {
            uint32_t pos;
            lv_fs_whence_t whence;
            uint32_t expect;
        };
        const Case cases[] = {
            {10, LV_FS_SEEK_END, 90}, {200, LV_FS_SEEK_END, 0}, {0, LV_FS_SEEK_END, 100},
            {30, LV_FS_SEEK_SET, 30}, {5, LV_FS_SEEK_CUR, 35},
        };
        // Through the cache (the library's position) and straight at the driver (the file's own).
        lv_fs_file_t f;
        ASSERT_EQ(lv_fs_open(&f, "/ext/f100", LV_FS_MODE_RD), LV_FS_RES_OK);
        for(const Case& c : cases) {
            ASSERT_EQ(lv_fs_seek(&f, c.pos, c.whence), LV_FS_RES_OK);
            uint32_t position = 0;
            lv_fs_tell(&f, &position);
            EXPECT_EQ(position, c.expect) << c.pos << " " << (int)c.whence;
            uint32_t raw = 0;
            ASSERT_EQ(lv_storage_fs_driver.seek_cb(&lv_storage_fs_driver, f.file_d, c.pos, c.whence),
                      LV_FS_RES_OK);
            lv_storage_fs_driver.tell_cb(&lv_storage_fs_driver, f.file_d, &raw);
            if(c.whence != LV_FS_SEEK_CUR) {
                EXPECT_EQ(raw, c.expect) << c.pos << " " << (int)c.whence;
            }
            lv_storage_fs_driver.seek_cb(&lv_storage_fs_driver, f.file_d, c.expect, LV_FS_SEEK_SET);
        }
        lv_fs_close(&f);
    });
}

TEST_F(LvStorageFs, MissingFilesAndFoldersOpenNothingAndFoldersListTheirEntries) {
    put("/ext/fonts/a.font", test_pattern(10, 1));
    run([&](Storage*) {
        lv_fs_init();
        lv_storage_driver_init();
        lv_fs_file_t f;
        EXPECT_NE(lv_fs_open(&f, "/ext/none.font", LV_FS_MODE_RD), LV_FS_RES_OK);
        EXPECT_EQ(f.drv, nullptr);
        lv_fs_dir_t d;
        EXPECT_NE(lv_fs_dir_open(&d, "/ext/nowhere"), LV_FS_RES_OK);
        ASSERT_EQ(lv_fs_dir_open(&d, "/ext/fonts"), LV_FS_RES_OK);
        char name[64];
        ASSERT_EQ(lv_fs_dir_read(&d, name, sizeof(name)), LV_FS_RES_OK);
        EXPECT_STREQ(name, "a.font");
        EXPECT_EQ(lv_fs_dir_read(&d, name, sizeof(name)), LV_FS_RES_HW_ERR); // after the last entry
        EXPECT_EQ(lv_fs_dir_close(&d), LV_FS_RES_OK);
    });
}

} // namespace
