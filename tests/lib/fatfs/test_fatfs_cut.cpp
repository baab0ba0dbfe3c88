// A power cut while an exFAT folder fills: the disk stores the first k sector writes of the work and
// nothing after. Whatever k, the volume mounts again and every folder lists and every listed file
// opens; no entry set of up to 16 entries crosses a sector boundary.

#include "fatfs_fixture.h"

#include <cstdio>

namespace {

class ExfatCutTest : public VolumeTest {
  protected:
    // Seven files of one-entry names (sets of three) and one name of 40 characters (a set of five)
    // into 0:/d, which already holds one file: the later sets meet the folder's first sector boundary.
    void fill() {
        for(int i = 0; i < 8; i++) {
            char path[80];
            if(i == 5) {
                snprintf(path, sizeof(path), "0:/d/%s", std::string(40, 'L').c_str());
            } else {
                snprintf(path, sizeof(path), "0:/d/file_%02d.bin", i);
            }
            FIL f;
            if(f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
                return;
            }
            UINT bw = 0;
            const std::vector<uint8_t> data(700, (uint8_t)i);
            f_write(&f, data.data(), (UINT)data.size(), &bw);
            f_close(&f);
        }
    }
};

TEST_P(ExfatCutTest, EveryCutLeavesFoldersThatListAndFilesThatOpen) {
    ASSERT_EQ(FR_OK, f_mkdir("0:/d"));
    write_file("0:/d/first.bin", {1, 2, 3});
    ASSERT_EQ(FR_OK, f_mount(nullptr, "0:", 0));
    const std::vector<uint8_t> before = disk->data;

    // The uncut work, for its count of sector writes.
    ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
    const uint64_t writes_before = disk->writes;
    fill();
    const uint64_t total = disk->writes - writes_before;
    ASSERT_GT(total, 16u);
    EXPECT_EQ(9u, list("0:/d").size());
    ASSERT_EQ(FR_OK, f_mount(nullptr, "0:", 0));

    for(uint64_t k = 0; k <= total; k++) {
        SCOPED_TRACE("cut after " + std::to_string(k) + " of " + std::to_string(total) + " writes");
        disk->data = before;
        disk->fail_writes_after = (int64_t)k;
        ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
        fill();
        f_mount(nullptr, "0:", 0); // forgets the cache: what was not written is lost
        disk->fail_writes_after = -1;
        ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
        for(const FILINFO& fi : list("0:/d")) {
            FIL f;
            EXPECT_EQ(FR_OK, f_open(&f, (std::string("0:/d/") + fi.fname).c_str(), FA_READ)) << fi.fname;
            f_close(&f);
        }
        // The damage must not stop the next run either: the folder takes new files again.
        write_file("0:/d/again.bin", {4});
        EXPECT_EQ((std::vector<uint8_t>{4}), read_file("0:/d/again.bin"));
    }
}

TEST_P(ExfatCutTest, NoShortEntrySetCrossesASector) {
    ASSERT_EQ(FR_OK, f_mkdir("0:/d"));
    write_file("0:/d/first.bin", {1, 2, 3});
    fill();
    ASSERT_EQ(FR_OK, f_mount(nullptr, "0:", 0));
    ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
    // 0:/d is the only set in the root after the bitmap, up-case and label entries: its first
    // cluster is in the stream entry that follows its file entry.
    const uint8_t* root = disk->sector(fs.database + (fs.dirbase - 2) * fs.csize);
    const uint8_t* set = nullptr;
    for(int i = 0; i < 16; i++) {
        if(root[i * 32] == 0x85) {
            set = root + i * 32;
            break;
        }
    }
    ASSERT_NE(nullptr, set);
    uint32_t clst = (uint32_t)set[32 + 20] | (uint32_t)set[32 + 21] << 8 | (uint32_t)set[32 + 22] << 16 |
                    (uint32_t)set[32 + 23] << 24;
    const uint8_t* dir = disk->sector(fs.database + (clst - 2) * fs.csize);
    int sets = 0;
    for(uint32_t i = 0; i < fs.csize * 16u && dir[i * 32]; i++) {
        if(dir[i * 32] == 0x85) {
            sets++;
            EXPECT_LE(i % 16 + dir[i * 32 + 1], 15u) << "set at entry " << i;
        }
    }
    EXPECT_EQ(9, sets);
    EXPECT_EQ(9u, list("0:/d").size());
}

INSTANTIATE_TEST_SUITE_P(Exfat, ExfatCutTest, ::testing::ValuesIn(kFsKinds + 3, kFsKinds + 4), kind_name);

} // namespace
