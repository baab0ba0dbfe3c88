// The file-system layer and the sdcard tool against Debian's FAT and exFAT tools: volumes made and
// filled by mkfs.fat / mkfs.exfat / mcopy are read back byte for byte, and what our layer writes
// passes fsck.fat / fsck.exfat and reads back with mcopy.

#include "fatfs/diskio.h"
#include "fatfs/ff.h"
#include "oracle_util.h"
#include "sdcard_image.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// A name such as "0000-entry.txt" takes three 32-byte folder entries on FAT and on exFAT alike, so
// 1500 of them need about 144,000 bytes and the folder has to grow over many clusters.
const int kManyFiles = 1500;

const std::string kSdcard = SDCARD_EXE;

// Both are in 512-byte sectors, as the MBR stores them. Throughout these tests index 0 is the
// partition behind "0:" and /bkp, index 1 the one behind "1:" and /ext.
struct Part {
    uint32_t start, count;
};

// Partitions 1 and 2 of an image, from its MBR.
std::vector<Part> partitions(const std::string& image) {
    std::vector<Part> parts;
    FILE* f = fopen(image.c_str(), "rb");
    EXPECT_NE(nullptr, f);
    if(!f) {
        return parts;
    }
    unsigned char mbr[512];
    EXPECT_EQ(512u, fread(mbr, 1, 512, f));
    fclose(f);
    for(int i = 0; i < 2; i++) {
        // The table starts at byte 446 with 16 bytes an entry, so the second is at 462. Start and
        // count are little-endian at offsets 8 and 12: the bytes 00 08 00 00 give 8 << 8 = 2048.
        // The top byte is cast first so that its shift cannot reach the sign bit of an int.
        const unsigned char* e = mbr + 446 + 16 * i;
        parts.push_back({(uint32_t)(e[8] | e[9] << 8 | e[10] << 16 | (uint32_t)e[11] << 24),
                         (uint32_t)(e[12] | e[13] << 8 | e[14] << 16 | (uint32_t)e[15] << 24)});
    }
    return parts;
}

// mtools takes the byte offset of a volume after "@@": sector 2048 becomes 1048576. The product is
// made in 64 bits because in 32 it would wrap from sector 8388608, which is 4 GiB, on.
std::string mtools_at(const std::string& image, const Part& p) {
    return quote(image) + "@@" + std::to_string((uint64_t)p.start * 512);
}

// Mounts both partitions of an image through the library for the scope of the object.
class Mounted {
  public:
    // The partition map and the link have to be in place before f_mount, which with option 1 reads
    // the volume at once. The results are kept in r0 and r1 for the test to assert, since a
    // constructor cannot return them.
    Mounted(const std::string& image, bool writable) {
        img_ = sdcard_image_alloc(image.c_str(), writable);
        EXPECT_NE(nullptr, img_) << image;
        VolToPart[0] = {0, 1};
        VolToPart[1] = {0, 2};
        sdcard_image_link(img_, 0);
        r0 = f_mount(&fs0, "0:", 1);
        r1 = f_mount(&fs1, "1:", 1);
    }
    ~Mounted() {
        // Unmounting comes first: it makes the library drop fs0 and fs1, which die with this
        // object, while the image is still there.
        f_mount(nullptr, "0:", 0);
        f_mount(nullptr, "1:", 0);
        sdcard_image_free(img_);
    }
    FATFS fs0, fs1;
    FRESULT r0, r1;

  private:
    SdcardImage* img_;
};

// fsck.fat expects the volume at the start of its file, so the partition is copied out first. It
// therefore checks a copy, and -n keeps it from repairing anything; every call overwrites the same
// scratch file.
void expect_fsck_fat(const std::string& image, const Part& p, const std::string& tmp) {
    std::string part = tmp + "/part.fsck", out;
    oracle_extract(image, p.start, p.count, part);
    EXPECT_EQ(0, oracle_run("fsck.fat -n " + quote(part), &out)) << out;
}

// Besides the exit status the word "clean" must appear in the output, so a run that ends with 0
// without that verdict fails too.
void expect_fsck_exfat(const std::string& image, const Part& p, const std::string& tmp) {
    std::string part = tmp + "/part.fsck", out;
    oracle_extract(image, p.start, p.count, part);
    EXPECT_EQ(0, oracle_run("fsck.exfat -n " + quote(part), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("clean")) << out;
}

// Free clusters of an exFAT partition as dump.exfat counts them.
long dump_exfat_free(const std::string& image, const Part& p, const std::string& tmp) {
    std::string part = tmp + "/part.dump", out;
    oracle_extract(image, p.start, p.count, part);
    EXPECT_EQ(0, oracle_run("dump.exfat " + quote(part), &out)) << out;
    std::smatch m;
    // If the line is not found the test fails with the whole output, and -1 is returned, which no
    // real free count equals.
    if(!std::regex_search(out, m, std::regex("Free Clusters:\\s*(\\d+)"))) {
        ADD_FAILURE() << out;
        return -1;
    }
    return std::stol(m[1]);
}

// Used and total clusters of a FAT partition as fsck.fat counts them.
std::pair<long, long> fsck_fat_usage(const std::string& image, const Part& p, const std::string& tmp) {
    std::string part = tmp + "/part.usage", out;
    oracle_extract(image, p.start, p.count, part);
    EXPECT_EQ(0, oracle_run("fsck.fat -n " + quote(part), &out)) << out;
    std::smatch m;
    // The summary line has the form "N files, used/total clusters", so the first number is what is
    // in use and free space is the second minus the first.
    if(!std::regex_search(out, m, std::regex("(\\d+)/(\\d+) clusters"))) {
        ADD_FAILURE() << out;
        return {-1, -1};
    }
    return {std::stol(m[1]), std::stol(m[2])};
}

// Each test gets its own temporary folder with a fresh tree in it. SetUp only names the image; the
// tests create it.
class FatfsOracle : public ::testing::Test {
  protected:
    void SetUp() override {
        oracle_require_tool("sfdisk", "fdisk");
        oracle_require_tool("mkfs.fat", "dosfstools");
        oracle_require_tool("fsck.fat", "dosfstools");
        oracle_require_tool("mkfs.exfat", "exfatprogs");
        oracle_require_tool("fsck.exfat", "exfatprogs");
        oracle_require_tool("dump.exfat", "exfatprogs");
        oracle_require_tool("exfatlabel", "exfatprogs");
        oracle_require_tool("mcopy", "mtools");
        oracle_require_tool("mdir", "mtools");
        tree = oracle_make_tree(tmp.file("tree"), kManyFiles);
        image = tmp.file("card.img");
    }
    // An ASSERT can stand here because the function returns void, but it leaves only this
    // function: the calling test is marked failed and goes on. The output includes standard error,
    // so a test that compares it exactly also finds stray messages.
    void sdcard_ok(const std::string& args, std::string* out = nullptr) {
        std::string log;
        ASSERT_EQ(0, oracle_run(quote(kSdcard) + " " + args, &log)) << "sdcard " << args << "\n" << log;
        if(out) {
            *out = log;
        }
    }
    OracleTempDir tmp;
    OracleTree tree;
    std::string image;
};

} // namespace

// A card as a PC would leave it: sfdisk partitions, mkfs.fat FAT16 and FAT32, files from mcopy.
TEST_F(FatfsOracle, ReadsFatVolumesMadeByDosfstoolsAndMtools) {
    std::string out;
    ASSERT_EQ(0, oracle_run("truncate -s 48M " + quote(image), &out)) << out;
    // The 48 MiB are 98304 sectors. The first partition takes 16384 from 2048 on, the second
    // starts right after it at 18432 and gets the remaining 79872.
    ASSERT_EQ(0, oracle_run("printf 'start=2048, size=16384, type=6\\nstart=18432, type=c\\n' | sfdisk -q " +
                                quote(image),
                            &out))
        << out;
    auto parts = partitions(image);
    // The last argument counts blocks of 1024 bytes: 8192 are the 16384 sectors of the first
    // partition, and 39936 below are the 79872 of the second. Two sectors a cluster give about
    // 8000 clusters, within FAT16's range of 4085 to 65524; one sector a cluster gives over 78,000
    // below, enough for FAT32.
    ASSERT_EQ(0, oracle_run("mkfs.fat -F 16 -s 2 -n BACKUP --offset 2048 " + quote(image) + " 8192", &out))
        << out;
    ASSERT_EQ(0, oracle_run("mkfs.fat -F 32 -s 1 -n MAINVOL --offset 18432 " + quote(image) + " 39936", &out))
        << out;
    for(const Part& p : parts) {
        ASSERT_EQ(0, oracle_run("mcopy -s -i " + mtools_at(image, p) + " " + quote(tmp.file("tree")) + " ::/",
                                &out))
            << out;
    }
    {
        // The inner scope ends the mount and frees the image before the sdcard tool opens the same
        // file.
        Mounted m(image, false);
        ASSERT_EQ(FR_OK, m.r0);
        ASSERT_EQ(FR_OK, m.r1);
        EXPECT_EQ(FS_FAT16, m.fs0.fs_type);
        EXPECT_EQ(FS_FAT32, m.fs1.fs_type);
        EXPECT_EQ("", oracle_tree_diff(tree, oracle_volume_tree("0:/tree")));
        EXPECT_EQ("", oracle_tree_diff(tree, oracle_volume_tree("1:/tree")));
        // A label has at most 11 characters, each up to three bytes in UTF-8, and a closing zero:
        // 34 bytes.
        char label[34];
        ASSERT_EQ(FR_OK, f_getlabel("0:", label, nullptr));
        EXPECT_STREQ("BACKUP", label);
        ASSERT_EQ(FR_OK, f_getlabel("1:", label, nullptr));
        EXPECT_STREQ("MAINVOL", label);
        // free space as fsck.fat counts it
        for(int v = 0; v < 2; v++) {
            DWORD nfree;
            FATFS* pfs;
            ASSERT_EQ(FR_OK, f_getfree(v ? "1:" : "0:", &nfree, &pfs));
            auto usage = fsck_fat_usage(image, parts[v], tmp.path());
            // The first two FAT entries are reserved and stand for no cluster, so n_fatent is two
            // more than the count fsck.fat prints.
            EXPECT_EQ(usage.second, (long)(pfs->n_fatent - 2));
            EXPECT_EQ(usage.second - usage.first, (long)nfree);
        }
    }
    // the same through the tool
    sdcard_ok("cp " + quote(image + ":/ext/tree") + " " + quote(tmp.file("out")));
    EXPECT_EQ("", oracle_tree_diff(tree, oracle_host_tree(tmp.file("out"))));
    sdcard_ok("cat " + quote(image) + " " + quote("/bkp/tree/nested/level1/level2/deep file.dat"), &out);
    EXPECT_EQ(tree["nested/level1/level2/deep file.dat"], out);
    sdcard_ok("ls " + quote(image) + " /bkp/tree", &out);
    // The space before and the newline after make the search match the whole name at the end of
    // its line, not a part of a longer one.
    EXPECT_NE(std::string::npos, out.find(" ünïcödé naïve résumé.txt\n")) << out;
    EXPECT_NE(std::string::npos, out.find(" A long file name with spaces and more words.txt\n")) << out;
}

// Our layer changing volumes that dosfstools made: fsck.fat stays quiet and mtools sees the result.
TEST_F(FatfsOracle, ChangesToForeignFatVolumesPassFsckAndMtools) {
    std::string out;
    ASSERT_EQ(0, oracle_run("truncate -s 48M " + quote(image), &out)) << out;
    ASSERT_EQ(0, oracle_run("printf 'start=2048, size=16384, type=6\\nstart=18432, type=c\\n' | sfdisk -q " +
                                quote(image),
                            &out))
        << out;
    auto parts = partitions(image);
    ASSERT_EQ(0, oracle_run("mkfs.fat -F 16 -s 2 -f 2 --offset 2048 " + quote(image) + " 8192", &out)) << out;
    ASSERT_EQ(0, oracle_run("mkfs.fat -F 32 -s 1 -f 2 --offset 18432 " + quote(image) + " 39936", &out))
        << out;
    for(const Part& p : parts) {
        ASSERT_EQ(0,
                  oracle_run("mcopy -s -i " + mtools_at(image, p) + " " + quote(tmp.file("tree")) + " ::/old",
                             &out))
            << out;
    }
    for(const char* vol : {"/bkp", "/ext"}) {
        // "/new" does not exist yet, so it becomes the copy of the tree itself, and the files are
        // compared directly under it below.
        sdcard_ok("cp " + quote(tmp.file("tree")) + " " + quote(image + ":" + vol + "/new"));
        // A folder of 1500 entries and a single file go while their neighbours stay, so both the
        // freeing of clusters and the survival of the rest can be checked.
        sdcard_ok("rm -r " + quote(image) + " " + vol + "/old/many " +
                  quote(std::string(vol) + "/old/odd 511.bin"));
        // `vol + 1` skips the slash, which gives "Lbl bkp" and "Lbl ext". FAT keeps labels in
        // upper case, so mlabel is expected to show "LBL BKP" and "LBL EXT".
        sdcard_ok("label " + quote(image) + " " + vol + " " + quote("Lbl " + std::string(vol + 1)));
    }
    for(int v = 0; v < 2; v++) {
        SCOPED_TRACE(v);
        expect_fsck_fat(image, parts[v], tmp.path());
        std::string dst = tmp.file("out" + std::to_string(v));
        ASSERT_EQ(0,
                  oracle_run("mcopy -s -n -i " + mtools_at(image, parts[v]) + " ::/new " + quote(dst), &out))
            << out;
        EXPECT_EQ("", oracle_tree_diff(tree, oracle_host_tree(dst)));
        // mdir -b prints one full path a line, folders with a slash at the end. The removed names
        // must be gone and the ones beside them still listed.
        ASSERT_EQ(0, oracle_run("mdir -b -i " + mtools_at(image, parts[v]) + " ::/old", &out)) << out;
        EXPECT_EQ(std::string::npos, out.find("::/old/many/")) << out;
        EXPECT_EQ(std::string::npos, out.find("::/old/odd 511.bin")) << out;
        EXPECT_NE(std::string::npos, out.find("::/old/nested/")) << out;
        EXPECT_NE(std::string::npos, out.find("odd_513.bin")) << out;
        ASSERT_EQ(0, oracle_run("mlabel -s -i " + mtools_at(image, parts[v]) + " ::", &out)) << out;
        EXPECT_NE(std::string::npos, out.find(v ? "LBL EXT" : "LBL BKP")) << out;
    }
}

// exFAT volumes made by mkfs.exfat: our layer reads them, fills them, and fsck.exfat agrees.
TEST_F(FatfsOracle, FillsExfatVolumesMadeByExfatprogs) {
    std::string out;
    ASSERT_EQ(0, oracle_run("truncate -s 48M " + quote(image), &out)) << out;
    // The first partition has 32768 sectors, 16 MiB; the second starts at 2048 + 32768 = 34816 and
    // takes the remaining 63488, 31 MiB.
    ASSERT_EQ(0, oracle_run("printf 'start=2048, size=32768, type=7\\nstart=34816, type=7\\n' | sfdisk -q " +
                                quote(image),
                            &out))
        << out;
    auto parts = partitions(image);
    const char* labels[] = {"Backup Ex", "Main ÉX"};
    for(int v = 0; v < 2; v++) {
        std::string part = tmp.file("p" + std::to_string(v));
        // Each volume is formatted in a file of exactly the partition's size and then copied to
        // its place. Without notrunc dd would cut the image off behind the first partition. With
        // sparse it skips blocks of zeros, which is right only because the new image holds zeros
        // there already.
        ASSERT_EQ(0, oracle_run("truncate -s " + std::to_string((uint64_t)parts[v].count * 512) + " " +
                                    quote(part) + " && mkfs.exfat -L " + quote(labels[v]) + " " +
                                    quote(part) + " && dd if=" + quote(part) + " of=" + quote(image) +
                                    " bs=512 seek=" + std::to_string(parts[v].start) +
                                    " conv=notrunc,sparse status=none",
                                &out))
            << out;
    }
    {
        Mounted m(image, true);
        ASSERT_EQ(FR_OK, m.r0);
        ASSERT_EQ(FR_OK, m.r1);
        EXPECT_EQ(FS_EXFAT, m.fs0.fs_type);
        for(int v = 0; v < 2; v++) {
            char label[34];
            ASSERT_EQ(FR_OK, f_getlabel(v ? "1:" : "0:", label, nullptr));
            EXPECT_STREQ(labels[v], label);
            DWORD nfree;
            FATFS* pfs;
            ASSERT_EQ(FR_OK, f_getfree(v ? "1:" : "0:", &nfree, &pfs));
            // Nothing has been written through the mount yet, so the image file still holds what
            // mkfs.exfat made and both counts describe the same state.
            EXPECT_EQ(dump_exfat_free(image, parts[v], tmp.path()), (long)nfree);
        }
    }
    for(const char* vol : {"/bkp", "/ext"}) {
        // The slash at the end names an existing folder, so the tree lands inside it as "/tree",
        // unlike the copy to "/new" in the test above.
        sdcard_ok("cp " + quote(tmp.file("tree")) + " " + quote(image + ":" + vol + "/"));
    }
    for(int v = 0; v < 2; v++) {
        expect_fsck_exfat(image, parts[v], tmp.path());
    }
    {
        Mounted m(image, false);
        ASSERT_EQ(FR_OK, m.r1);
        EXPECT_EQ("", oracle_tree_diff(tree, oracle_volume_tree("1:/tree")));
        DWORD nfree;
        FATFS* pfs;
        // Counted again on the filled volume, so the bitmap that the copying changed is checked as
        // well as the one mkfs.exfat made.
        ASSERT_EQ(FR_OK, f_getfree("1:", &nfree, &pfs));
        EXPECT_EQ(dump_exfat_free(image, parts[1], tmp.path()), (long)nfree);
    }
    // This frees a folder with many entries, nested folders and a file of many clusters in one go;
    // fsck.exfat then has to find the bitmap in step with what is left.
    sdcard_ok("rm -r " + quote(image) + " /ext/tree/many /ext/tree/nested " +
              quote("/ext/tree/big file 100003.bin"));
    sdcard_ok("label " + quote(image) + " /ext " + quote("Renamed"));
    expect_fsck_exfat(image, parts[1], tmp.path());
    // exfatlabel too needs the volume at the start of a file.
    std::string part = tmp.file("p1.check");
    oracle_extract(image, parts[1].start, parts[1].count, part);
    ASSERT_EQ(0, oracle_run("exfatlabel " + quote(part), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Renamed")) << out;
    // The removals touched only /ext, so the first partition must still give back the complete
    // tree.
    sdcard_ok("cp " + quote(image + ":/bkp/tree") + " " + quote(tmp.file("out")));
    EXPECT_EQ("", oracle_tree_diff(tree, oracle_host_tree(tmp.file("out"))));
}

// Images that sdcard makes and fills, checked with the Debian tools.
struct MkimageCase {
    const char* name;
    const char* args;
    bool exfat;
    // The types are expected results, not options: within the FAT family they follow from the size
    // of each partition.
    BYTE bkp_type, ext_type;
};

// FatfsOracle is already a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class MkimageOracle : public FatfsOracle, public ::testing::WithParamInterface<MkimageCase> {};

TEST_P(MkimageOracle, ImagesFromSdcardPassFsckAndReadBack) {
    const MkimageCase& c = GetParam();
    sdcard_ok("mkimage " + quote(image) + " " + c.args);
    auto parts = partitions(image);
    // The size is checked only when the arguments leave it to the tool.
    if(std::string(c.args).find("--backup") == std::string::npos) {
        EXPECT_EQ(0x80000u, parts[0].count); // the device's layout: 256 MiB backup partition
    }
    // Checked once as formatted and again after filling, so a failure shows whether the formatting
    // or the later writing caused it.
    for(int v = 0; v < 2; v++) {
        c.exfat ? expect_fsck_exfat(image, parts[v], tmp.path())
                : expect_fsck_fat(image, parts[v], tmp.path());
    }
    {
        Mounted m(image, false);
        ASSERT_EQ(FR_OK, m.r0);
        ASSERT_EQ(FR_OK, m.r1);
        EXPECT_EQ(c.bkp_type, m.fs0.fs_type);
        EXPECT_EQ(c.ext_type, m.fs1.fs_type);
    }
    sdcard_ok("cp " + quote(tmp.file("tree")) + " " + quote(image + ":/ext/"));
    sdcard_ok("mkdir -p " + quote(image) + " /bkp/recovery/resources/power");
    sdcard_ok("cp " + quote(tmp.file("tree/odd-4097.bin")) + " " +
              quote(image + ":/bkp/recovery/resources/power/"));
    sdcard_ok("label " + quote(image) + " /ext " + quote("Pellin SD"));
    for(int v = 0; v < 2; v++) {
        c.exfat ? expect_fsck_exfat(image, parts[v], tmp.path())
                : expect_fsck_fat(image, parts[v], tmp.path());
    }
    std::string out;
    // mtools reads only FAT. For exFAT the tool itself copies the tree out, and the independent
    // checks are fsck.exfat, exfatlabel and dump.exfat.
    if(c.exfat) {
        sdcard_ok("cp " + quote(image + ":/ext/tree") + " " + quote(tmp.file("out")));
        EXPECT_EQ("", oracle_tree_diff(tree, oracle_host_tree(tmp.file("out"))));
        std::string part = tmp.file("ext.part");
        oracle_extract(image, parts[1].start, parts[1].count, part);
        ASSERT_EQ(0, oracle_run("exfatlabel " + quote(part), &out)) << out;
        EXPECT_NE(std::string::npos, out.find("Pellin SD")) << out;
        // `m` lives to the end of this branch, so the image is unmounted and freed before the tool
        // removes the tree below.
        Mounted m(image, false);
        DWORD nfree;
        FATFS* pfs;
        ASSERT_EQ(FR_OK, f_getfree("1:", &nfree, &pfs));
        EXPECT_EQ(dump_exfat_free(image, parts[1], tmp.path()), (long)nfree);
    } else {
        ASSERT_EQ(0, oracle_run("mcopy -s -n -i " + mtools_at(image, parts[1]) + " ::/tree " +
                                    quote(tmp.file("out")),
                                &out))
            << out;
        EXPECT_EQ("", oracle_tree_diff(tree, oracle_host_tree(tmp.file("out"))));
        // mtype writes the file's bytes to standard output, so all 4097 of them can be compared
        // without another copy on the host.
        ASSERT_EQ(0, oracle_run("mtype -i " + mtools_at(image, parts[0]) +
                                    " ::/recovery/resources/power/odd-4097.bin",
                                &out));
        EXPECT_EQ(tree["odd-4097.bin"], out);
        ASSERT_EQ(0, oracle_run("mlabel -s -i " + mtools_at(image, parts[1]) + " ::", &out)) << out;
        // The label was given as mixed case; on FAT it comes back in upper case, while the exFAT
        // branch expects it unchanged.
        EXPECT_NE(std::string::npos, out.find("PELLIN SD")) << out;
        Mounted m(image, false);
        DWORD nfree;
        FATFS* pfs;
        ASSERT_EQ(FR_OK, f_getfree("1:", &nfree, &pfs));
        auto usage = fsck_fat_usage(image, parts[1], tmp.path());
        EXPECT_EQ(usage.second - usage.first, (long)nfree);
    }
    sdcard_ok("rm -r " + quote(image) + " /ext/tree");
    c.exfat ? expect_fsck_exfat(image, parts[1], tmp.path()) : expect_fsck_fat(image, parts[1], tmp.path());
    sdcard_ok("ls " + quote(image) + " /ext", &out);
    // Empty output means that the root folder lists nothing: the tree is gone, and the volume
    // label, which FAT stores as an entry of the root folder, is not shown as a file.
    EXPECT_EQ("", out);
}

// The 2 MiB backup partition is 4096 sectors. With the boot sector and the FAT taken off, fewer
// than 4085 clusters remain even at one sector each, so it can only be FAT12, while its larger
// neighbour comes out as FAT16.
INSTANTIATE_TEST_SUITE_P(
    Formats, MkimageOracle,
    ::testing::Values(MkimageCase{"exfat_device_layout", "--size 300M", true, FS_EXFAT, FS_EXFAT},
                      MkimageCase{"fat32", "--size 100M --backup 40M --fat32", false, FS_FAT32, FS_FAT32},
                      MkimageCase{"fat12_fat16", "--size 40M --backup 2M --fat", false, FS_FAT12, FS_FAT16}),
    [](const ::testing::TestParamInfo<MkimageCase>& info) { return std::string(info.param.name); });

// f_mkfs with its options, on volumes without a partition table: the tools accept every layout.
struct MkfsCase {
    const char* name;
    uint64_t bytes;
    // The fields are format, number of FATs, alignment of the data area in sectors, entries in the
    // root folder and cluster size in bytes. A 0 leaves the choice to f_mkfs, and the test then
    // does not check that value.
    MKFS_PARM opt;
    BYTE type;
};

class MkfsOracle : public FatfsOracle, public ::testing::WithParamInterface<MkfsCase> {};

TEST_P(MkfsOracle, FormatsPassFsckAndCarryFiles) {
    const MkfsCase& c = GetParam();
    std::string out;
    ASSERT_EQ(0, oracle_run("truncate -s " + std::to_string(c.bytes) + " " + quote(image), &out)) << out;
    {
        SdcardImage* img = sdcard_image_alloc(image.c_str(), true);
        ASSERT_NE(nullptr, img);
        sdcard_image_link(img, 0);
        // Partition 0 means the whole drive, and FM_SFD below makes f_mkfs write the volume from
        // sector 0 without a partition table, which is how the tools take the file.
        VolToPart[0] = {0, 0};
        BYTE work[8192];
        MKFS_PARM opt = c.opt;
        opt.fmt |= FM_SFD;
        FRESULT r = f_mkfs("0:", &opt, work, sizeof(work));
        FATFS fs;
        // A failed format is carried over into `m`, so no mount is tried and the cleanup below
        // still runs.
        FRESULT m = r == FR_OK ? f_mount(&fs, "0:", 1) : r;
        if(m == FR_OK) {
            EXPECT_EQ(c.type, fs.fs_type);
            if(c.opt.au_size) {
                EXPECT_EQ(c.opt.au_size, fs.csize * 512);
            }
            // The number of FATs is checked for the FAT types only; exFAT does not follow this
            // option.
            if(c.opt.n_fat == 2 && c.type != FS_EXFAT) {
                EXPECT_EQ(2, fs.n_fats);
            }
            if(c.opt.align > 1) {
                // `database` is the first sector of the data area. The volume starts at sector 0,
                // so its remainder shows the alignment in the image directly: 8192 sectors are 4
                // MiB.
                EXPECT_EQ(0u, fs.database % c.opt.align);
            }
            EXPECT_EQ(FR_OK, f_setlabel("0:Variant"));
            EXPECT_EQ(FR_OK, f_mkdir("0:/tree"));
        }
        // Cleanup comes before the two ASSERTs, because a failing ASSERT leaves the test at once
        // and VolToPart is global: later tests would inherit the setting for a whole drive.
        f_mount(nullptr, "0:", 0);
        sdcard_image_free(img);
        VolToPart[0] = {0, 1};
        ASSERT_EQ(FR_OK, r);
        ASSERT_EQ(FR_OK, m);
    }
    // fill it through the library
    {
        // The image is opened and mounted anew, so filling starts from what the format really left
        // in the file, including the folder "/tree" made above.
        SdcardImage* img = sdcard_image_alloc(image.c_str(), true);
        ASSERT_NE(nullptr, img);
        sdcard_image_link(img, 0);
        VolToPart[0] = {0, 0};
        FATFS fs;
        ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
        // The map is sorted and a folder's path is a prefix of the paths in it, so each folder
        // comes before its contents and f_mkdir always finds the parent.
        for(const auto& [rel, data] : tree) {
            // substr(5) drops "many/". "0099-entry.txt" sorts before "0100" and stays, while
            // "0100-entry.txt" is longer than "0100", sorts after it and is skipped: 0000 to 0099
            // remain.
            if(rel.rfind("many/", 0) == 0 && rel.substr(5) > "0100") {
                continue; // a hundred entries are enough here
            }
            std::string path = "0:/tree/" + rel;
            if(data == "<dir>") {
                ASSERT_EQ(FR_OK, f_mkdir(path.c_str())) << path;
                continue;
            }
            FIL f;
            ASSERT_EQ(FR_OK, f_open(&f, path.c_str(), FA_WRITE | FA_CREATE_NEW)) << path;
            UINT bw;
            ASSERT_EQ(FR_OK, f_write(&f, data.data(), (UINT)data.size(), &bw));
            // On a full volume f_write returns FR_OK with a smaller count, so the result code
            // alone would not show it.
            ASSERT_EQ(data.size(), bw);
            ASSERT_EQ(FR_OK, f_close(&f));
        }
        DWORD nfree;
        FATFS* pfs;
        // Taken while the volume is still mounted, to be compared with the tools' count after the
        // unmount.
        ASSERT_EQ(FR_OK, f_getfree("0:", &nfree, &pfs));
        f_mount(nullptr, "0:", 0);
        sdcard_image_free(img);
        VolToPart[0] = {0, 1};
        // Without a partition table the volume is the whole image, so the helpers get a part that
        // starts at sector 0.
        Part whole = {0, (uint32_t)(c.bytes / 512)};
        if(c.type == FS_EXFAT) {
            expect_fsck_exfat(image, whole, tmp.path());
            EXPECT_EQ(dump_exfat_free(image, whole, tmp.path()), (long)nfree);
            ASSERT_EQ(0, oracle_run("exfatlabel " + quote(image), &out)) << out;
            EXPECT_NE(std::string::npos, out.find("Variant")) << out;
        } else {
            auto usage = fsck_fat_usage(image, whole, tmp.path());
            EXPECT_EQ(usage.second - usage.first, (long)nfree);
            ASSERT_EQ(
                0, oracle_run("mcopy -s -n -i " + quote(image) + " ::/tree " + quote(tmp.file("out")), &out))
                << out;
            OracleTree expect;
            for(const auto& [rel, data] : tree) {
                // The same filter as in the filling loop; without it the entries left out there
                // would be reported as missing.
                if(!(rel.rfind("many/", 0) == 0 && rel.substr(5) > "0100")) {
                    expect[rel] = data;
                }
            }
            EXPECT_EQ("", oracle_tree_diff(expect, oracle_host_tree(tmp.file("out"))));
            ASSERT_EQ(0, oracle_run("mlabel -s -i " + quote(image) + " ::", &out)) << out;
            EXPECT_NE(std::string::npos, out.find("VARIANT")) << out;
        }
    }
}

// Sizes and cluster sizes are chosen together, since the number of clusters decides the FAT type:
// 100 MiB in 16 KiB clusters are at most 6400, which is FAT16, and 600 MiB in 4 KiB clusters about
// 153,000, which is FAT32.
INSTANTIATE_TEST_SUITE_P(
    Options, MkfsOracle,
    ::testing::Values(MkfsCase{"fat12_two_fats", 2u << 20, {FM_FAT, 2, 1, 0, 0}, FS_FAT12},
                      MkfsCase{"fat12_small_root", 1u << 20, {FM_FAT, 1, 1, 64, 1024}, FS_FAT12},
                      MkfsCase{"fat16_16k_clusters", 100u << 20, {FM_FAT, 1, 1, 0, 16384}, FS_FAT16},
                      MkfsCase{"fat16_aligned_4m", 64u << 20, {FM_FAT, 2, 8192, 0, 0}, FS_FAT16},
                      MkfsCase{"fat32_two_fats", 80u << 20, {FM_FAT32, 2, 1, 0, 0}, FS_FAT32},
                      MkfsCase{
                          "fat32_aligned_4k_clusters", 600u << 20, {FM_FAT32, 1, 8192, 0, 4096}, FS_FAT32},
                      MkfsCase{"exfat_128k_clusters", 64u << 20, {FM_EXFAT, 1, 1, 0, 131072}, FS_EXFAT},
                      MkfsCase{"exfat_aligned_4m", 64u << 20, {FM_EXFAT, 1, 8192, 0, 0}, FS_EXFAT},
                      MkfsCase{"exfat_small", 2u << 20, {FM_EXFAT, 1, 1, 0, 512}, FS_EXFAT}),
    [](const ::testing::TestParamInfo<MkfsCase>& info) { return std::string(info.param.name); });
