/*
 * Gives each parameterised test a freshly formatted and mounted FatFs volume on a RAM disk, once
 * per file system type. SetUp links the disk, formats it, mounts it and checks the resulting type;
 * TearDown unmounts before the disk is freed. The helpers work on that mounted volume and report
 * failures as test failures, so a test can write, remount and read back in a few lines.
 */
#pragma once
// A formatted in-memory volume as logical drive 0, and small helpers around the file calls.

#include "fatfs/ff.h"
#include "ram_disk.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

struct FsKind {
    const char* name;
    BYTE fmt;         // f_mkfs format
    uint32_t sectors; // volume size
    BYTE fs_type;     // type it must come out as
};

// Sizes are in 512-byte sectors: 2, 16, 40 and 16 MiB. FAT12 and FAT16 share one format flag, so
// the volume size decides between them.
inline const FsKind kFsKinds[] = {
    {"fat12", FM_FAT, 4096, FS_FAT12},
    {"fat16", FM_FAT, 32768, FS_FAT16},
    {"fat32", FM_FAT32, 81920, FS_FAT32},
    {"exfat", FM_EXFAT, 32768, FS_EXFAT},
};

inline std::string kind_name(const ::testing::TestParamInfo<FsKind>& info) {
    return info.param.name;
}

class VolumeTest : public ::testing::TestWithParam<FsKind> {
  protected:
    void SetUp() override {
        disk = std::make_unique<RamDisk>(GetParam().sectors);
        disk->link(0);
        // Partition 0 lets f_mkfs lay out the whole drive; a nonzero number would need an existing
        // partition table.
        VolToPart[0] = {0, 0};
        MKFS_PARM opt = {GetParam().fmt, 1, 0, 0, 0};
        ASSERT_EQ(FR_OK, f_mkfs("0:", &opt, work, sizeof(work)));
        ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
        ASSERT_EQ(GetParam().fs_type, fs.fs_type);
    }
    void TearDown() override {
        // FatFs keeps a pointer to fs, so it is unregistered before the disk goes. The partition
        // table is global and is set back for other tests.
        f_mount(nullptr, "0:", 0);
        VolToPart[0] = {0, 1};
        VolToPart[1] = {0, 2};
        disk.reset();
    }
    // Drops the cached volume state, so later reads rely on what reached the disk.
    void remount() {
        ASSERT_EQ(FR_OK, f_mount(nullptr, "0:", 0));
        ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
    }
    uint32_t cluster_bytes() const {
        return fs.csize * 512;
    }
    DWORD free_clusters() {
        DWORD n = 0;
        FATFS* p;
        EXPECT_EQ(FR_OK, f_getfree("0:", &n, &p));
        return n;
    }
    void write_file(const std::string& path, const std::vector<uint8_t>& data, UINT chunk = 0) {
        FIL f;
        ASSERT_EQ(FR_OK, f_open(&f, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS)) << path;
        size_t done = 0;
        while(done < data.size()) {
            UINT n = chunk ? (UINT)std::min<size_t>(chunk, data.size() - done) : (UINT)(data.size() - done);
            UINT bw = 0;
            ASSERT_EQ(FR_OK, f_write(&f, data.data() + done, n, &bw));
            // FatFs reports a full volume as FR_OK with a short count, so the count needs its own
            // check.
            ASSERT_EQ(n, bw);
            done += n;
        }
        ASSERT_EQ(FR_OK, f_close(&f));
    }
    std::vector<uint8_t> read_file(const std::string& path, UINT chunk = 4096) {
        FIL f;
        std::vector<uint8_t> out;
        // Uses EXPECT because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(FR_OK, f_open(&f, path.c_str(), FA_READ)) << path;
        std::vector<uint8_t> buf(chunk);
        for(;;) {
            UINT br = 0;
            EXPECT_EQ(FR_OK, f_read(&f, buf.data(), chunk, &br));
            if(br == 0) {
                break;
            }
            out.insert(out.end(), buf.begin(), buf.begin() + br);
        }
        EXPECT_EQ(FR_OK, f_close(&f));
        return out;
    }
    std::vector<FILINFO> list(const std::string& path) {
        std::vector<FILINFO> out;
        DIR d;
        EXPECT_EQ(FR_OK, f_opendir(&d, path.c_str())) << path;
        for(;;) {
            FILINFO fi;
            FRESULT r = f_readdir(&d, &fi);
            EXPECT_EQ(FR_OK, r);
            // An empty name marks the end of the directory; stopping on an error as well prevents
            // an endless loop.
            if(r != FR_OK || !fi.fname[0]) {
                break;
            }
            out.push_back(fi);
        }
        EXPECT_EQ(FR_OK, f_closedir(&d));
        return out;
    }
    std::vector<std::string> names(const std::string& path) {
        std::vector<std::string> out;
        for(const FILINFO& fi : list(path)) {
            out.push_back(fi.fname);
        }
        return out;
    }

    std::unique_ptr<RamDisk> disk;
    FATFS fs;
    BYTE work[4096];
};
