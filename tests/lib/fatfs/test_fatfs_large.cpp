// exFAT specifics that need a hand-made volume state or a large volume: space allocated beyond the
// written part of a file, and sizes past 4 GiB (with the FAT32 limit beside them).

#include "fatfs_fixture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace {

// A block device that stores only sectors holding something other than zeros.
class SparseDisk {
  public:
    explicit SparseDisk(uint32_t sectors) : sectors_(sectors) {
        fatfs_link_driver(0, &kDriver, this);
    }
    ~SparseDisk() {
        fatfs_unlink_driver(0);
    }

  private:
    static DSTATUS status(void*) {
        return 0;
    }
    static DRESULT read(void* ctx, BYTE* buff, LBA_t sector, UINT count) {
        SparseDisk* d = (SparseDisk*)ctx;
        for(UINT i = 0; i < count; i++) {
            auto it = d->data_.find(sector + i);
            if(it == d->data_.end()) {
                memset(buff + i * 512, 0, 512);
            } else {
                memcpy(buff + i * 512, it->second.data(), 512);
            }
        }
        return RES_OK;
    }
    static DRESULT write(void* ctx, const BYTE* buff, LBA_t sector, UINT count) {
        SparseDisk* d = (SparseDisk*)ctx;
        static const uint8_t zero[512] = {};
        for(UINT i = 0; i < count; i++) {
            const BYTE* p = buff + i * 512;
            if(!memcmp(p, zero, 512)) {
                d->data_.erase(sector + i);
            } else {
                memcpy(d->data_[sector + i].data(), p, 512);
            }
        }
        return RES_OK;
    }
    static DRESULT ioctl(void* ctx, BYTE cmd, void* buff) {
        SparseDisk* d = (SparseDisk*)ctx;
        switch(cmd) {
            case CTRL_SYNC:
                return RES_OK;
            case GET_SECTOR_COUNT:
                *(LBA_t*)buff = d->sectors_;
                return RES_OK;
            case GET_BLOCK_SIZE:
                *(DWORD*)buff = 1;
                return RES_OK;
            default:
                return RES_PARERR;
        }
    }
    static constexpr FatfsDiskDriver kDriver = {status, status, read, write, ioctl};
    uint32_t sectors_;
    std::unordered_map<uint32_t, std::array<uint8_t, 512>> data_;
};

class LargeVolumeTest : public ::testing::Test {
  protected:
    void TearDown() override {
        f_mount(nullptr, "0:", 0);
        VolToPart[0] = {0, 1};
    }
    // Writes zeros up to size - tail.size(), then tail; returns the bytes written.
    uint64_t write_big(const char* path, uint64_t size, const std::string& tail) {
        FIL f;
        EXPECT_EQ(FR_OK, f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS));
        std::vector<uint8_t> zeros(1 << 20);
        uint64_t done = 0;
        while(done < size - tail.size()) {
            UINT n = (UINT)std::min<uint64_t>(zeros.size(), size - tail.size() - done);
            UINT bw = 0;
            EXPECT_EQ(FR_OK, f_write(&f, zeros.data(), n, &bw));
            done += bw;
            if(bw < n) {
                break;
            }
        }
        UINT bw = 0;
        EXPECT_EQ(FR_OK, f_write(&f, tail.data(), (UINT)tail.size(), &bw));
        done += bw;
        EXPECT_EQ(FR_OK, f_close(&f));
        return done;
    }
    BYTE work[4096];
};

} // namespace

TEST_F(LargeVolumeTest, ExfatFilesPastFourGiB) {
    SparseDisk disk(0x1000000); // 8 GiB
    VolToPart[0] = {0, 0};
    MKFS_PARM opt = {FM_EXFAT | FM_SFD, 1, 1, 0, 0};
    ASSERT_EQ(FR_OK, f_mkfs("0:", &opt, work, sizeof(work)));
    FATFS fs;
    ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
    const uint64_t size = (4ull << 30) + 1000;
    ASSERT_EQ(size, write_big("0:/big.bin", size, "the end"));
    ASSERT_EQ(FR_OK, f_mount(nullptr, "0:", 0));
    ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
    FILINFO fi;
    ASSERT_EQ(FR_OK, f_stat("0:/big.bin", &fi));
    EXPECT_EQ(size, fi.fsize);
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "0:/big.bin", FA_READ | FA_WRITE));
    EXPECT_EQ(size, f_size(&f));
    ASSERT_EQ(FR_OK, f_lseek(&f, size - 7));
    char buf[16] = {};
    UINT br;
    ASSERT_EQ(FR_OK, f_read(&f, buf, sizeof(buf), &br));
    EXPECT_EQ(7u, br);
    EXPECT_STREQ("the end", buf);
    ASSERT_EQ(FR_OK, f_lseek(&f, (4ull << 30) + 1)); // cut just past 4 GiB
    ASSERT_EQ(FR_OK, f_truncate(&f));
    ASSERT_EQ(FR_OK, f_close(&f));
    ASSERT_EQ(FR_OK, f_stat("0:/big.bin", &fi));
    EXPECT_EQ((4ull << 30) + 1, fi.fsize);
    DWORD nfree;
    FATFS* pfs;
    ASSERT_EQ(FR_OK, f_getfree("0:", &nfree, &pfs));
    uint64_t csz = (uint64_t)fs.csize * 512;
    ASSERT_EQ(FR_OK, f_unlink("0:/big.bin"));
    DWORD after;
    ASSERT_EQ(FR_OK, f_getfree("0:", &after, &pfs));
    EXPECT_EQ((uint64_t)after - nfree, ((4ull << 30) + 1 + csz - 1) / csz);
}

TEST_F(LargeVolumeTest, Fat32FilesStopBelowFourGiB) {
    SparseDisk disk(0x1000000);
    VolToPart[0] = {0, 0};
    MKFS_PARM opt = {FM_FAT32 | FM_SFD, 1, 1, 0, 32768};
    ASSERT_EQ(FR_OK, f_mkfs("0:", &opt, work, sizeof(work)));
    FATFS fs;
    ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
    const uint64_t limit = 0xFFFFFFFFull;
    EXPECT_EQ(limit, write_big("0:/big.bin", limit + 100, "x"));
    FILINFO fi;
    ASSERT_EQ(FR_OK, f_stat("0:/big.bin", &fi));
    EXPECT_EQ(limit, fi.fsize);
}

// exFAT: a file whose allocation goes beyond the part written (valid data length), as other systems
// leave preallocated files. The rest reads as zeros; opening it for writing makes that real.
TEST_F(LargeVolumeTest, ExfatSpaceBeyondValidDataReadsAsZeros) {
    RamDisk disk(32768);
    disk.link(0);
    VolToPart[0] = {0, 0};
    MKFS_PARM opt = {FM_EXFAT | FM_SFD, 1, 1, 0, 0};
    ASSERT_EQ(FR_OK, f_mkfs("0:", &opt, work, sizeof(work)));
    FATFS fs;
    ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
    auto data = test_pattern(9000, 5);
    FIL f;
    UINT bw;
    ASSERT_EQ(FR_OK, f_open(&f, "0:/pre.bin", FA_WRITE | FA_CREATE_NEW));
    ASSERT_EQ(FR_OK, f_write(&f, data.data(), (UINT)data.size(), &bw));
    ASSERT_EQ(FR_OK, f_close(&f));
    ASSERT_EQ(FR_OK, f_mount(nullptr, "0:", 0));

    // lower the valid data length of the stream entry to 1000 and fix the entry set checksum
    const uint8_t name[] = {'p', 0, 'r', 0, 'e', 0, '.', 0, 'b', 0, 'i', 0, 'n', 0};
    auto at = std::search(disk.data.begin(), disk.data.end(), std::begin(name), std::end(name));
    ASSERT_NE(disk.data.end(), at);
    uint8_t* set = &*at - 2 - 64; // file entry, stream entry, name entry
    ASSERT_EQ(0x85, set[0]);
    ASSERT_EQ(0xC0, set[32]);
    uint64_t vdl = 1000;
    memcpy(set + 32 + 8, &vdl, 8);
    uint16_t sum = 0;
    for(int i = 0; i < (set[1] + 1) * 32; i++) {
        if(i != 2 && i != 3) {
            sum = (uint16_t)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
        }
    }
    memcpy(set + 2, &sum, 2);

    ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
    std::vector<uint8_t> expect(data.begin(), data.begin() + 1000);
    expect.resize(9000, 0);
    std::vector<uint8_t> back(9000);
    UINT br;
    ASSERT_EQ(FR_OK, f_open(&f, "0:/pre.bin", FA_READ));
    EXPECT_EQ(9000u, f_size(&f));
    ASSERT_EQ(FR_OK, f_read(&f, back.data(), 9000, &br));
    EXPECT_EQ(9000u, br);
    EXPECT_EQ(expect, back);
    ASSERT_EQ(FR_OK, f_lseek(&f, 500)); // reading can move back into the written part
    ASSERT_EQ(FR_OK, f_read(&f, back.data(), 600, &br));
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 500, data.begin() + 500));
    EXPECT_TRUE(std::all_of(back.begin() + 500, back.begin() + 600, [](uint8_t b) { return b == 0; }));
    ASSERT_EQ(FR_OK, f_close(&f));

    ASSERT_EQ(FR_OK, f_open(&f, "0:/pre.bin", FA_READ | FA_WRITE));
    ASSERT_EQ(FR_OK, f_lseek(&f, 8000));
    ASSERT_EQ(FR_OK, f_write(&f, "tail", 4, &bw));
    ASSERT_EQ(FR_OK, f_close(&f));
    memcpy(expect.data() + 8000, "tail", 4);
    uint64_t stored_vdl;
    memcpy(&stored_vdl, set + 32 + 8, 8);
    EXPECT_EQ(9000u, stored_vdl); // all of the file is written now
    ASSERT_EQ(FR_OK, f_open(&f, "0:/pre.bin", FA_READ));
    ASSERT_EQ(FR_OK, f_read(&f, back.data(), 9000, &br));
    ASSERT_EQ(FR_OK, f_close(&f));
    EXPECT_EQ(expect, back);
}
