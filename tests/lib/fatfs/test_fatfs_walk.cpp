// New folders and the walk to a folder: a new folder's cluster is zeroed (in one command when the
// driver offers one) whatever the free space held before, and a path into the folder of the path before
// finds what is there now, after the folder was removed and made again, grew, or the volume was mounted
// again.

#include "fatfs_fixture.h"

#include <algorithm>
#include <cstdio>

namespace {

class WalkTest : public VolumeTest {
  protected:
    std::vector<std::string> sorted_names(const std::string& path) {
        std::vector<std::string> out = names(path);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_P(WalkTest, NewFoldersListCleanOverOldDataWithAndWithoutAZeroCommand) {
    // Every sector of the free clusters holds junk, as free space may on a card: those after the first
    // cluster (a FAT32 root) and after the last sector the fresh volume uses.
    const size_t first_free = (size_t)(fs.database + fs.csize);
    ASSERT_EQ(FR_OK, f_mount(nullptr, "0:", 0));
    size_t last = first_free - 1;
    for(size_t i = first_free; i < disk->data.size() / 512; i++) {
        if(std::any_of(disk->sector((uint32_t)i), disk->sector((uint32_t)i) + 512,
                       [](uint8_t b) { return b; })) {
            last = i;
        }
    }
    std::fill(disk->data.begin() + (long)(last + 1) * 512, disk->data.end(), 0xAA);
    const std::vector<uint8_t> junk = disk->data;
    for(const bool zero_command : {true, false}) {
        SCOPED_TRACE(zero_command ? "driver zeroes" : "driver cannot zero");
        disk->data = junk;
        disk->zero_command = zero_command;
        disk->zero_commands = 0;
        ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
        ASSERT_EQ(FR_OK, f_mkdir("0:/d"));
        ASSERT_EQ(FR_OK, f_mkdir("0:/d/e"));
        EXPECT_EQ(zero_command ? 2u : 0u, disk->zero_commands);
        remount();
        EXPECT_EQ((std::vector<std::string>{"e"}), names("0:/d"));
        EXPECT_TRUE(names("0:/d/e").empty());
        ASSERT_EQ(FR_OK, f_mount(nullptr, "0:", 0));
    }
}

TEST_P(WalkTest, AFolderRemovedAndMadeAgainTakesTheNextFile) {
    // A folder in the root: removing it and making it again walks to no other folder in between.
    ASSERT_EQ(FR_OK, f_mkdir("0:/b"));
    write_file("0:/b/x", {1});
    ASSERT_EQ(FR_OK, f_unlink("0:/b/x"));
    ASSERT_EQ(FR_OK, f_unlink("0:/b"));
    FIL f;
    EXPECT_EQ(FR_NO_PATH, f_open(&f, "0:/b/y", FA_WRITE | FA_CREATE_NEW));
    write_file("0:/z", {9}); // the old folder's cluster goes to someone else
    ASSERT_EQ(FR_OK, f_mkdir("0:/b"));
    write_file("0:/b/y", {2});
    EXPECT_EQ((std::vector<std::string>{"y"}), names("0:/b"));
    remount();
    EXPECT_EQ((std::vector<std::string>{"y"}), names("0:/b"));
    EXPECT_EQ((std::vector<uint8_t>{2}), read_file("0:/b/y"));
    EXPECT_EQ((std::vector<uint8_t>{9}), read_file("0:/z"));
}

TEST_P(WalkTest, AFolderFilledPastItsFirstClusterKeepsEveryFile) {
    ASSERT_EQ(FR_OK, f_mkdir("0:/a"));
    ASSERT_EQ(FR_OK, f_mkdir("0:/a/b"));
    // Three entries a file on exFAT, two on FAT: more files than one cluster of entries holds.
    const int files = (int)(cluster_bytes() / 32) / 2 + 3;
    std::vector<std::string> expect;
    for(int i = 0; i < files; i++) {
        char name[32];
        snprintf(name, sizeof(name), "file_%03d.bin", i);
        expect.push_back(name);
        write_file(std::string("0:/a/b/") + name, {(uint8_t)i});
    }
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(expect, sorted_names("0:/a/b"));
    remount();
    EXPECT_EQ(expect, sorted_names("0:/a/b"));
    EXPECT_EQ((std::vector<uint8_t>{(uint8_t)(files - 1)}), read_file("0:/a/b/" + expect.back()));
}

TEST_P(WalkTest, PathsThatSpellTheSameFolderDifferentlyMeetTheSameFiles) {
    ASSERT_EQ(FR_OK, f_mkdir("0:/a"));
    ASSERT_EQ(FR_OK, f_mkdir("0:/a/b"));
    ASSERT_EQ(FR_OK, f_mkdir("0:/c"));
    ASSERT_EQ(FR_OK, f_mkdir("0:/c/b"));
    write_file("0:/a/b/x", {1});
    write_file("0:/a//b/y", {2});
    write_file("0:/c/b/x", {3}); // the same last part in another folder
    remount();
    write_file("0:\\a\\b\\z", {4});
    EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), sorted_names("0:/a/b"));
    EXPECT_EQ((std::vector<std::string>{"x"}), names("0:/c/b"));
    EXPECT_EQ((std::vector<uint8_t>{1}), read_file("0:/a/b/x"));
    EXPECT_EQ((std::vector<uint8_t>{3}), read_file("0:/c/b/x"));
}

INSTANTIATE_TEST_SUITE_P(AllTypes, WalkTest, ::testing::ValuesIn(kFsKinds), kind_name);

} // namespace
