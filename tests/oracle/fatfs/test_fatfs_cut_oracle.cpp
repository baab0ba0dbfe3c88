// A power cut anywhere in the work of an update's resources stage (folders made and filled, files
// removed): the disk keeps the first k sector writes and nothing after. Whatever k, fsck finds nothing
// worse than lost space (clusters marked in use that nothing references), and the same work run again
// on the cut volume ends with the volume the uncut work leaves.

#include "../../lib/fatfs/ram_disk.h"
#include "fatfs/ff.h"
#include "oracle_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include <unistd.h>

namespace {

struct CutKind {
    const char* name;
    BYTE fmt;
    uint32_t sectors;
    const char* fsck;
};

const CutKind kCutKinds[] = {
    {"exfat", FM_EXFAT, 8192, "fsck.exfat"},
    {"fat32", FM_FAT32, 81920, "fsck.fat"},
};

const int kFiles = 24;

std::string file_path(int i) {
    char path[64];
    snprintf(path, sizeof(path), "0:/res/a/b/file_%02d.bin", i);
    return path;
}

// Folders, then files of one to three clusters after a long first one (the folder grows past its first
// cluster), then every third file removed again. Stops at the first call that fails, as the cut work does.
void work(UINT cluster) {
    for(const char* dir : {"0:/res", "0:/res/a", "0:/res/a/b"}) {
        const FRESULT r = f_mkdir(dir);
        if(r != FR_OK && r != FR_EXIST) {
            return;
        }
    }
    for(int i = 0; i < kFiles; i++) {
        FIL f;
        if(f_open(&f, file_path(i).c_str(), FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
            return;
        }
        // The first file's chain runs from one FAT sector into the next (128 entries a sector at most).
        const size_t clusters = i == 0 ? 130 : (size_t)(i % 3 + 1);
        const std::vector<uint8_t> data(clusters * cluster - 100, (uint8_t)i);
        UINT bw = 0;
        const bool wrote = f_write(&f, data.data(), (UINT)data.size(), &bw) == FR_OK;
        if(f_close(&f) != FR_OK || !wrote) {
            return;
        }
    }
    for(int i = 0; i < kFiles; i += 3) {
        const FRESULT r = f_unlink(file_path(i).c_str());
        if(r != FR_OK && r != FR_NO_FILE) {
            return;
        }
    }
}

std::set<std::string> listing() {
    std::set<std::string> out;
    DIR d;
    if(f_opendir(&d, "0:/res/a/b") != FR_OK) {
        return out;
    }
    FILINFO fi;
    while(f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        out.insert(std::string(fi.fname) + ":" + std::to_string(fi.fsize));
    }
    f_closedir(&d);
    return out;
}

// fsck's complaints about the volume on the disk, leaks left out: empty when it found nothing worse.
std::string fsck_complaints(const CutKind& kind, const RamDisk& disk, const OracleTempDir& tmp) {
    const std::string image = tmp.file("volume.img");
    {
        // Sparse: only the sectors that hold something are written.
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        static const uint8_t kZero[512] = {};
        const size_t sectors = disk.data.size() / 512;
        for(size_t i = 0; i < sectors; i++) {
            const uint8_t* sector = disk.data.data() + i * 512;
            if(memcmp(sector, kZero, 512) != 0) {
                out.seekp((std::streamoff)(i * 512));
                out.write(reinterpret_cast<const char*>(sector), 512);
            }
        }
        out.close();
        if(truncate(image.c_str(), (off_t)disk.data.size()) != 0) {
            return "cannot size " + image;
        }
    }
    std::string output;
    const int status = oracle_run(std::string(kind.fsck) + " -n " + quote(image), &output);
    std::remove(image.c_str());
    if(status == 0) {
        return "";
    }
    // fsck.fat reports lost space and the free count that follows from it, and then fails; nothing else
    // it says may appear.
    std::istringstream lines(output);
    std::string line, rest;
    while(std::getline(lines, line)) {
        const bool benign =
            line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.rfind("Reclaimed ", 0) == 0 ||
            line.rfind("Free cluster summary wrong", 0) == 0 || line == "  Auto-correcting." ||
            line.find("Leaving filesystem unchanged") != std::string::npos ||
            line.find(" files, ") != std::string::npos;
        if(!benign) {
            rest += line + "\n";
        }
    }
    return rest.empty() ? "" : "status " + std::to_string(status) + ":\n" + output;
}

class CutOracle : public ::testing::TestWithParam<CutKind> {
  protected:
    void SetUp() override {
        oracle_require_tool(GetParam().fsck, GetParam().fmt == FM_EXFAT ? "exfatprogs" : "dosfstools");
        disk = std::make_unique<RamDisk>(GetParam().sectors);
        disk->link(0);
        VolToPart[0] = {0, 0};
        BYTE work_area[4096];
        // No partition table: the image is the volume, as fsck takes it.
        MKFS_PARM opt = {(BYTE)(GetParam().fmt | FM_SFD), 1, 0, 0, 0};
        ASSERT_EQ(FR_OK, f_mkfs("0:", &opt, work_area, sizeof(work_area)));
    }
    void TearDown() override {
        f_mount(nullptr, "0:", 0);
        VolToPart[0] = {0, 1};
        disk.reset();
    }

    std::unique_ptr<RamDisk> disk;
    FATFS fs;
};

TEST_P(CutOracle, EveryCutLeavesAtMostLostSpaceAndTheWorkRunAgainConverges) {
    OracleTempDir tmp;
    const std::vector<uint8_t> before = disk->data;
    ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
    const UINT cluster = fs.csize * 512;
    const uint64_t writes_before = disk->writes;
    work(cluster);
    const uint64_t total = disk->writes - writes_before;
    const std::set<std::string> expect = listing();
    ASSERT_EQ((size_t)(kFiles - (kFiles + 2) / 3), expect.size());
    ASSERT_EQ(FR_OK, f_mount(nullptr, "0:", 0));
    ASSERT_EQ("", fsck_complaints(GetParam(), *disk, tmp));

    for(uint64_t k = 0; k < total; k++) {
        SCOPED_TRACE("cut after " + std::to_string(k) + " of " + std::to_string(total) + " writes");
        disk->data = before;
        disk->fail_writes_after = (int64_t)k;
        ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
        work(cluster);
        f_mount(nullptr, "0:", 0); // forgets the cache: what was not written is lost
        disk->fail_writes_after = -1;
        EXPECT_EQ("", fsck_complaints(GetParam(), *disk, tmp));

        ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
        work(cluster);
        EXPECT_EQ(expect, listing());
        ASSERT_EQ(FR_OK, f_mount(nullptr, "0:", 0));
        EXPECT_EQ("", fsck_complaints(GetParam(), *disk, tmp)) << "after the work ran again";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CutOracle, ::testing::ValuesIn(kCutKinds),
                         [](const ::testing::TestParamInfo<CutKind>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
