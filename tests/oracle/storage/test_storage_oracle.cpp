// The storage service against Debian's own tools: a card partitioned with sfdisk and formatted with
// mkfs.fat and mkfs.exfat, filled with mcopy, is read back byte for byte through the storage API; what the
// API writes is read back with mtools and passes fsck.fat and fsck.exfat.

#include "storage_test.h"
#include "test_data.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBackupStart = 2048;
constexpr uint32_t kBackupSectors = 65536; // 32 MiB
constexpr uint32_t kMainStart = kBackupStart + kBackupSectors;
constexpr uint64_t kCardBytes = 160ull << 20;
constexpr uint32_t kMainSectors = (uint32_t)(kCardBytes / 512) - kMainStart;

struct Shell {
    int status;
    std::string output;
};

Shell shell(const std::string& command) {
    Shell result{-1, {}};
    FILE* pipe = popen(("MTOOLS_SKIP_CHECK=1 " + command + " 2>&1").c_str(), "r");
    if(!pipe) {
        return result;
    }
    char buffer[4096];
    size_t n;
    while((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        result.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

#define ASSERT_SHELL(command)                                                                                \
    do {                                                                                                     \
        const Shell shell_result = shell(command);                                                           \
        ASSERT_EQ(shell_result.status, 0) << (command) << "\n" << shell_result.output;                       \
    } while(0)

void write_host_file(const fs::path& path, const std::vector<uint8_t>& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
}

std::vector<uint8_t> read_host_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class StorageOracleTest : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        for(const char* tool :
            {"sfdisk", "mkfs.fat", "mkfs.exfat", "mcopy", "mdir", "fsck.fat", "fsck.exfat"}) {
            ASSERT_EQ(shell(std::string("command -v ") + tool).status, 0)
                << tool << " is missing (scripts/setup installs fdisk, dosfstools, mtools and exfatprogs)";
        }
        ASSERT_SHELL("truncate -s " + std::to_string(kCardBytes) + " " + image);
        ASSERT_SHELL("printf 'label: dos\\nstart=" + std::to_string(kBackupStart) +
                     ", size=" + std::to_string(kBackupSectors) +
                     ", type=6\\nstart=" + std::to_string(kMainStart) + ", type=c\\n' | sfdisk -q " + image);
        ASSERT_SHELL("mkfs.fat -F 16 -n BACKUP --offset " + std::to_string(kBackupStart) + " " + image + " " +
                     std::to_string(kBackupSectors / 2));
    }
    std::string mtools_image(uint32_t start) const {
        return image + "@@" + std::to_string((uint64_t)start * 512);
    }
    // The partition as a file of its own, for the checkers.
    std::string extract(uint32_t start, uint32_t sectors) const {
        const std::string part = folder + "/part.img";
        shell("rm -f " + part);
        shell("dd if=" + image + " of=" + part + " bs=512 skip=" + std::to_string(start) +
              " count=" + std::to_string(sectors) + " conv=sparse status=none");
        return part;
    }
};

// Files of several shapes: long and mixed-case names, spaces, nested folders, empty and multi-cluster.
std::map<std::string, std::vector<uint8_t>> sample_files() {
    return {
        {"Readme.TXT", {'h', 'e', 'l', 'l', 'o', '\n'}},
        {"long file name with spaces.dat", test_pattern(70000, 11)},
        {"empty", {}},
        {"dir/sub/deep.bin", test_pattern(5000, 12)},
        {"dir/Big.bin", test_pattern(3 << 20, 13)},
    };
}

TEST_F(StorageOracleTest, FatCardFilledWithMtools) {
    ASSERT_SHELL("mkfs.fat -F 32 -n MAIN --offset " + std::to_string(kMainStart) + " " + image + " " +
                 std::to_string(kMainSectors / 2));
    const fs::path source = fs::path(folder) / "source";
    const auto files = sample_files();
    for(const auto& [name, data] : files) {
        write_host_file(source / name, data);
    }
    ASSERT_SHELL("mcopy -s -i " + mtools_image(kMainStart) + " " + (source / "*").string() + " ::/");
    ASSERT_SHELL("mcopy -i " + mtools_image(kBackupStart) + " " + (source / "Readme.TXT").string() + " ::/");

    const std::vector<uint8_t> written = test_pattern(200000, 14);
    run([&](Storage* storage) {
        for(const auto& [name, data] : files) {
            EXPECT_EQ(read_all(storage, ("/ext/" + name).c_str()), data) << name;
        }
        EXPECT_EQ(read_all(storage, "/bkp/Readme.TXT"), files.at("Readme.TXT"));
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext/dir"));
        std::set<std::string> names;
        FileInfo info;
        char name[256];
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            names.insert(name);
        }
        EXPECT_EQ(names, (std::set<std::string>{"sub", "Big.bin"}));
        storage_file_free(dir);
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/Written Here"), FSE_OK);
        EXPECT_TRUE(write_all(storage, "/ext/Written Here/Api File.bin", written));
        EXPECT_TRUE(write_all(storage, "/ext/dir/sub/deep.bin", {1, 2, 3}));
        EXPECT_EQ(storage_common_remove(storage, "/ext/empty"), FSE_OK);
    });

    const fs::path out = fs::path(folder) / "out";
    fs::create_directories(out);
    ASSERT_SHELL("mcopy -n -i " + mtools_image(kMainStart) + " '::/Written Here/Api File.bin' " +
                 (out / "api.bin").string());
    EXPECT_EQ(read_host_file(out / "api.bin"), written);
    ASSERT_SHELL("mcopy -n -i " + mtools_image(kMainStart) + " ::/dir/sub/deep.bin " +
                 (out / "deep.bin").string());
    EXPECT_EQ(read_host_file(out / "deep.bin"), (std::vector<uint8_t>{1, 2, 3}));
    const Shell listing = shell("mdir -b -i " + mtools_image(kMainStart) + " ::/");
    EXPECT_EQ(listing.output.find("empty"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("Written Here"), std::string::npos) << listing.output;
    ASSERT_SHELL("fsck.fat -n " + extract(kMainStart, kMainSectors));
    ASSERT_SHELL("fsck.fat -n " + extract(kBackupStart, kBackupSectors));
}

TEST_F(StorageOracleTest, ExfatCardFormattedByMkfsExfat) {
    const std::string part = folder + "/main.img";
    ASSERT_SHELL("truncate -s " + std::to_string((uint64_t)kMainSectors * 512) + " " + part);
    ASSERT_SHELL("mkfs.exfat -L MAIN " + part);
    ASSERT_SHELL("dd if=" + part + " of=" + image + " bs=512 seek=" + std::to_string(kMainStart) +
                 " conv=notrunc,sparse status=none");
    const auto files = sample_files();
    run([&](Storage* storage) {
        SDInfo info;
        ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        EXPECT_EQ(info.fs_type, FST_EXFAT);
        EXPECT_STREQ(info.label, "MAIN");
        ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/dir/sub"));
        for(const auto& [name, data] : files) {
            EXPECT_TRUE(write_all(storage, ("/ext/" + name).c_str(), data)) << name;
        }
    });
    ASSERT_SHELL("fsck.exfat -n " + extract(kMainStart, kMainSectors));
    // A new power-on reads back what the last one wrote.
    run([&](Storage* storage) {
        for(const auto& [name, data] : files) {
            EXPECT_EQ(read_all(storage, ("/ext/" + name).c_str()), data) << name;
        }
    });
}

} // namespace
