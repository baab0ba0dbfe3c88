// Files on every volume type: read/write at awkward sizes, seek, truncate, append, open modes,
// and a random sequence of operations checked against a plain byte array.

#include "fatfs_fixture.h"

#include <algorithm>
#include <random>

using FileTest = VolumeTest;

TEST_P(FileTest, WritesAndReadsBackAtAwkwardSizes) {
    const uint32_t c = cluster_bytes();
    const size_t sizes[] = {0, 1, 511, 512, 513, c - 1, c, c + 1, 3 * (size_t)c + 17, 70001};
    int i = 0;
    for(size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string path = "0:/f" + std::to_string(i) + ".bin";
        auto data = test_pattern(size, (uint32_t)size + 1);
        write_file(path, data, 37 + i * 100); // odd chunks cross sector and cluster edges
        FILINFO fi;
        ASSERT_EQ(FR_OK, f_stat(path.c_str(), &fi));
        EXPECT_EQ(size, fi.fsize);
        EXPECT_EQ(data, read_file(path, 1000));
        i++;
    }
    remount();
    i = 0;
    for(size_t size : sizes) {
        EXPECT_EQ(test_pattern(size, (uint32_t)size + 1),
                  read_file("0:/f" + std::to_string(i++) + ".bin", 512));
    }
}

TEST_P(FileTest, RandomOperationsMatchAModel) {
    std::mt19937 rng(1234);
    std::vector<uint8_t> model;
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "0:/model.bin", FA_READ | FA_WRITE | FA_CREATE_ALWAYS));
    size_t pos = 0;
    const size_t limit = 6 * cluster_bytes() + 1000;
    for(int step = 0; step < 400; step++) {
        int op = (int)(rng() % 10);
        if(op < 4) { // write
            size_t n = rng() % 3000;
            if(pos + n > limit) {
                n = pos < limit ? limit - pos : 0;
            }
            auto data = test_pattern(n, (uint32_t)step);
            UINT bw;
            ASSERT_EQ(FR_OK, f_write(&f, data.data(), (UINT)n, &bw));
            ASSERT_EQ(n, bw);
            if(model.size() < pos + n) {
                model.resize(pos + n);
            }
            std::copy(data.begin(), data.end(), model.begin() + (long)pos);
            pos += n;
        } else if(op < 7) { // read
            size_t n = rng() % 3000;
            std::vector<uint8_t> buf(n);
            UINT br;
            ASSERT_EQ(FR_OK, f_read(&f, buf.data(), (UINT)n, &br));
            size_t expect = pos < model.size() ? std::min(n, model.size() - pos) : 0;
            ASSERT_EQ(expect, br) << "step " << step;
            ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + br, model.begin() + (long)pos))
                << "step " << step;
            pos += br;
        } else if(op < 9) { // seek, sometimes past the end (the gap reads as zeros)
            size_t to = rng() % (model.size() + 2000);
            if(to > limit) {
                to = limit;
            }
            ASSERT_EQ(FR_OK, f_lseek(&f, to));
            if(to > model.size()) {
                model.resize(to, 0);
            }
            pos = to;
            ASSERT_EQ(pos, f_tell(&f));
        } else { // truncate
            ASSERT_EQ(FR_OK, f_truncate(&f));
            model.resize(std::min(model.size(), pos));
        }
        ASSERT_EQ(model.size(), f_size(&f)) << "step " << step;
    }
    ASSERT_EQ(FR_OK, f_close(&f));
    remount();
    EXPECT_EQ(model, read_file("0:/model.bin", 777));
}

TEST_P(FileTest, TruncateFreesTheClustersPastTheEnd) {
    const uint32_t c = cluster_bytes();
    DWORD before = free_clusters();
    write_file("0:/t.bin", test_pattern(3 * c, 7));
    EXPECT_EQ(before - 3, free_clusters());
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "0:/t.bin", FA_READ | FA_WRITE));
    ASSERT_EQ(FR_OK, f_lseek(&f, c + 5));
    ASSERT_EQ(FR_OK, f_truncate(&f));
    ASSERT_EQ(FR_OK, f_close(&f));
    EXPECT_EQ(before - 2, free_clusters());
    auto expect = test_pattern(3 * c, 7);
    expect.resize(c + 5);
    EXPECT_EQ(expect, read_file("0:/t.bin"));
    ASSERT_EQ(FR_OK, f_open(&f, "0:/t.bin", FA_WRITE));
    ASSERT_EQ(FR_OK, f_truncate(&f)); // at position 0: empty file, no cluster
    ASSERT_EQ(FR_OK, f_close(&f));
    EXPECT_EQ(before, free_clusters());
    EXPECT_TRUE(read_file("0:/t.bin").empty());
}

TEST_P(FileTest, AppendStartsAtTheEnd) {
    write_file("0:/log.txt", {'a', 'b', 'c'});
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "0:/log.txt", FA_WRITE | FA_OPEN_APPEND));
    EXPECT_EQ(3u, f_tell(&f));
    UINT bw;
    ASSERT_EQ(FR_OK, f_write(&f, "de", 2, &bw));
    ASSERT_EQ(FR_OK, f_close(&f));
    ASSERT_EQ(FR_OK, f_open(&f, "0:/new.txt", FA_WRITE | FA_OPEN_APPEND)); // created when missing
    ASSERT_EQ(FR_OK, f_write(&f, "x", 1, &bw));
    ASSERT_EQ(FR_OK, f_close(&f));
    EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}), read_file("0:/log.txt"));
    EXPECT_EQ((std::vector<uint8_t>{'x'}), read_file("0:/new.txt"));
}

TEST_P(FileTest, OpenModes) {
    write_file("0:/exists.txt", {'1', '2', '3'});
    ASSERT_EQ(FR_OK, f_mkdir("0:/folder"));
    struct Case {
        const char* path;
        BYTE mode;
        FRESULT expect;
    } cases[] = {
        {"0:/missing.txt", FA_READ, FR_NO_FILE},
        {"0:/missing.txt", FA_WRITE | FA_OPEN_EXISTING, FR_NO_FILE},
        {"0:/nodir/x.txt", FA_WRITE | FA_CREATE_ALWAYS, FR_NO_PATH},
        {"0:/exists.txt/x", FA_READ, FR_NO_PATH},
        {"0:/exists.txt", FA_WRITE | FA_CREATE_NEW, FR_EXIST},
        {"0:/folder", FA_READ, FR_NO_FILE},
        {"0:/folder", FA_WRITE | FA_CREATE_ALWAYS, FR_DENIED},
        {"0:", FA_READ, FR_INVALID_NAME},
        {"0:/", FA_WRITE | FA_CREATE_ALWAYS, FR_INVALID_NAME},
        {"0:/created.txt", FA_WRITE | FA_OPEN_ALWAYS, FR_OK},
        {"0:/exists.txt", FA_READ | FA_OPEN_ALWAYS, FR_OK},
    };
    for(const Case& c : cases) {
        FIL f;
        EXPECT_EQ(c.expect, f_open(&f, c.path, c.mode)) << c.path << " mode " << (int)c.mode;
        if(c.expect == FR_OK) {
            EXPECT_EQ(FR_OK, f_close(&f));
        } else {
            EXPECT_EQ(FR_INVALID_OBJECT, f_close(&f)); // a failed open leaves nothing open
        }
    }
    // the access mode limits what the file allows
    FIL f;
    UINT n;
    BYTE b[4];
    ASSERT_EQ(FR_OK, f_open(&f, "0:/exists.txt", FA_READ));
    EXPECT_EQ(FR_DENIED, f_write(&f, "z", 1, &n));
    EXPECT_EQ(FR_DENIED, f_truncate(&f));
    EXPECT_EQ(FR_OK, f_lseek(&f, 100)); // without write access a seek stops at the end
    EXPECT_EQ(3u, f_tell(&f));
    ASSERT_EQ(FR_OK, f_close(&f));
    ASSERT_EQ(FR_OK, f_open(&f, "0:/exists.txt", FA_WRITE));
    EXPECT_EQ(FR_DENIED, f_read(&f, b, 1, &n));
    ASSERT_EQ(FR_OK, f_close(&f));
    // create-always empties an existing file
    ASSERT_EQ(FR_OK, f_open(&f, "0:/exists.txt", FA_WRITE | FA_CREATE_ALWAYS));
    EXPECT_EQ(0u, f_size(&f));
    ASSERT_EQ(FR_OK, f_close(&f));
    EXPECT_TRUE(read_file("0:/exists.txt").empty());
}

TEST_P(FileTest, StaleAndClosedObjectsAreRefused) {
    write_file("0:/a.txt", {'a'});
    FIL f;
    UINT n;
    BYTE b;
    ASSERT_EQ(FR_OK, f_open(&f, "0:/a.txt", FA_READ));
    ASSERT_EQ(FR_OK, f_close(&f));
    EXPECT_EQ(FR_INVALID_OBJECT, f_read(&f, &b, 1, &n));
    ASSERT_EQ(FR_OK, f_open(&f, "0:/a.txt", FA_READ));
    remount(); // objects opened before a remount are stale
    EXPECT_EQ(FR_INVALID_OBJECT, f_read(&f, &b, 1, &n));
    EXPECT_EQ(FR_INVALID_OBJECT, f_read(nullptr, &b, 1, &n));
}

TEST_P(FileTest, TimestampsComeFromTheClock) {
    fatfs_set_clock([]() -> DWORD {
        return ((DWORD)(2031 - 1980) << 25) | (7u << 21) | (9u << 16) | (13u << 11) | (45u << 5) | 10u;
    });
    write_file("0:/stamped.txt", {'s'});
    fatfs_set_clock(nullptr);
    FILINFO fi;
    ASSERT_EQ(FR_OK, f_stat("0:/stamped.txt", &fi));
    EXPECT_EQ(((2031 - 1980) << 9) | (7 << 5) | 9, fi.fdate);
    EXPECT_EQ((13 << 11) | (45 << 5) | 10, fi.ftime);
    EXPECT_TRUE(fi.fattrib & AM_ARC);
}

TEST_P(FileTest, InterleavedWritesFragmentFilesCorrectly) {
    // two files growing together get interleaved clusters (on exFAT this ends contiguous allocation)
    const uint32_t c = cluster_bytes();
    DWORD before = free_clusters();
    FIL a, b;
    ASSERT_EQ(FR_OK, f_open(&a, "0:/a.bin", FA_WRITE | FA_CREATE_ALWAYS));
    ASSERT_EQ(FR_OK, f_open(&b, "0:/b.bin", FA_WRITE | FA_CREATE_ALWAYS));
    auto da = test_pattern(5 * c, 1), db = test_pattern(5 * c, 2);
    for(uint32_t i = 0; i < 5; i++) {
        UINT bw;
        ASSERT_EQ(FR_OK, f_write(&a, da.data() + i * c, c, &bw));
        ASSERT_EQ(FR_OK, f_write(&b, db.data() + i * c, c, &bw));
    }
    ASSERT_EQ(FR_OK, f_close(&a));
    ASSERT_EQ(FR_OK, f_close(&b));
    remount();
    EXPECT_EQ(da, read_file("0:/a.bin"));
    EXPECT_EQ(db, read_file("0:/b.bin"));
    EXPECT_EQ(before - 10, free_clusters());
    ASSERT_EQ(FR_OK, f_unlink("0:/a.bin"));
    ASSERT_EQ(FR_OK, f_unlink("0:/b.bin"));
    EXPECT_EQ(before, free_clusters());
    remount();
    EXPECT_EQ(before, free_clusters()); // counted afresh from the FAT / bitmap
}

INSTANTIATE_TEST_SUITE_P(AllTypes, FileTest, ::testing::ValuesIn(kFsKinds), kind_name);
