// Archives written by GNU tar (ustar format, names that need the prefix field, plain and compressed) and
// by Python's tarfile (ustar format) must extract through tar_archive onto a card image to exactly what
// `tar -x` extracts on the host: the same folders, the same files, the same bytes. Archives that carry
// names in GNU long-name or PAX records must fail with an error instead of landing at a cut name.

#include "applications/services/storage/storage_test.h"
#include "lib/toolbox/device_run.h"
#include "oracle/oracle_files.h"

#include "toolbox/tar/tar_archive.h"

#include <map>
#include <string>
#include <vector>

namespace {

using namespace oracle;

// Relative path -> contents; folders end in "/" and have no contents.
using Tree = std::map<std::string, std::string>;

// The folders and regular files below `root` on the host (links and the like are left out, as our
// extraction passes over them).
Tree host_tree(const fs::path& root) {
    Tree tree;
    for(const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if(entry.is_symlink()) {
            continue;
        }
        if(entry.is_directory()) {
            tree[relative + "/"] = "";
        } else if(entry.is_regular_file()) {
            const Bytes data = read_file(entry.path());
            tree[relative] = std::string(data.begin(), data.end());
        }
    }
    return tree;
}

// The same below `root` on the card, through the storage API.
void card_tree(Storage* storage, const std::string& root, const std::string& prefix, Tree* tree) {
    File* dir = storage_file_alloc(storage);
    if(!storage_dir_open(dir, (root + prefix).c_str())) {
        storage_file_free(dir);
        return;
    }
    std::vector<std::pair<std::string, bool>> entries;
    FileInfo info;
    char name[256];
    while(storage_dir_read(dir, &info, name, sizeof(name))) {
        entries.emplace_back(name, file_info_is_dir(&info));
    }
    storage_file_free(dir);
    for(const auto& [entry, is_dir] : entries) {
        const std::string relative = prefix.empty() ? entry : prefix.substr(1) + "/" + entry;
        if(is_dir) {
            (*tree)[relative + "/"] = "";
            card_tree(storage, root, "/" + relative, tree);
        } else {
            const std::vector<uint8_t> data = read_all(storage, (root + "/" + relative).c_str());
            (*tree)[relative] = std::string(data.begin(), data.end());
        }
    }
}

std::string describe(const Tree& tree) {
    std::string out;
    for(const auto& [path, data] : tree) {
        out +=
            "  " + path + (path.back() == '/' ? "" : " (" + std::to_string(data.size()) + " bytes)") + "\n";
    }
    return out;
}

class TarOracle : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        make_card();
        src = work.path / "src";
        // Folders, empty ones too; sizes around the block size; names that need the prefix field.
        const std::string deep = "resources/" + std::string(80, 'f') + "/" + std::string(60, 'g');
        const std::vector<std::pair<std::string, Bytes>> files = {
            {"top.txt", mixed_bytes(1000, 1)},
            {"empty.bin", {}},
            {"one.bin", {'1'}},
            {"blocks/511.bin", random_bytes(511, 2)},
            {"blocks/512.bin", random_bytes(512, 3)},
            {"blocks/513.bin", random_bytes(513, 4)},
            {"blocks/big.bin", mixed_bytes(300000, 5)},
            {"a b/c-d.e_f/name with spaces.txt", mixed_bytes(2000, 6)},
            {deep + "/" + std::string(90, 'n') + ".dat", mixed_bytes(5000, 7)},
            {deep + "/short.txt", mixed_bytes(100, 8)},
        };
        for(const auto& [name, data] : files) {
            write_file(src / name, data);
        }
        fs::create_directories(src / "empty_folder");
        fs::create_directories(src / "nested/empty/deeper");
        fs::create_symlink("top.txt", src / "link_to_top");
        top_names = "top.txt empty.bin one.bin blocks 'a b' resources empty_folder nested link_to_top";
    }

    // Makes `name` in the work folder with `command` (run in the source folder), extracts it with tar -x
    // into its own folder and puts it on the card; returns what tar -x gave.
    Tree make(const std::string& name, const std::string& command) {
        const fs::path archive = work.path / name;
        EXPECT_EQ(shell("cd " + quote(src.string()) + " && " + command + " " + quote(archive.string())), 0)
            << command;
        const fs::path out = work.path / (name + ".x");
        fs::create_directories(out);
        EXPECT_EQ(shell("tar -xf " + quote(archive.string()) + " -C " + quote(out.string())), 0) << name;
        put("/ext/" + name, read_file(archive));
        return host_tree(out);
    }

    TempDir work{"tar_oracle"};
    fs::path src;
    std::string top_names;
};

TEST_F(TarOracle, GnuTarAndPythonUstarArchivesExtractLikeTarX) {
    struct Made {
        std::string name;
        TarOpenMode mode;
        Tree expected;
    };
    const std::string python_ustar =
        "python3 -c 'import sys, tarfile, os\n"
        "with tarfile.open(sys.argv[1], \"w\", format=tarfile.USTAR_FORMAT) as t:\n"
        "    for name in sorted(os.listdir(\".\")):\n"
        "        t.add(name)'";
    std::vector<Made> made = {
        {"gnu_ustar.tar", TarOpenModeRead,
         make("gnu_ustar.tar", "tar --format=ustar -cf - " + top_names + " >")},
        {"gnu_ustar_auto.tar", TarOpenModeReadAuto,
         make("gnu_ustar_auto.tar", "tar --format=ustar -cf - " + top_names + " >")},
        {"gnu_ustar.tgz", TarOpenModeReadAuto,
         make("gnu_ustar.tgz", "tar --format=ustar -czf - " + top_names + " >")},
        {"gnu_ustar_pigz.tgz", TarOpenModeReadGzip,
         make("gnu_ustar_pigz.tgz", "tar --format=ustar -cf - " + top_names + " | pigz -n -c >")},
        {"gnu_posix_short.tar", TarOpenModeRead,
         // POSIX format without extended records when every name fits (no atime/ctime, whole seconds).
         make("gnu_posix_short.tar",
              "tar --format=posix --pax-option=delete=atime,delete=ctime --mtime=@1700000000 "
              "-cf - top.txt blocks 'a b' >")},
        {"python_ustar.tar", TarOpenModeRead, make("python_ustar.tar", python_ustar)},
        // "tar -C dir ." names every entry "./...".
        {"gnu_ustar_dot.tar", TarOpenModeRead, make("gnu_ustar_dot.tar", "tar --format=ustar -cf - . >")},
    };
    for(const Made& m : made) {
        ASSERT_GT(m.expected.size(), 3u) << m.name << "\n" << describe(m.expected);
    }
    // The long name really needs the prefix field (GNU tar writes it there in ustar format).
    const Bytes gnu = read_file(work.path / "gnu_ustar.tar");
    ASSERT_NE(
        std::string(gnu.begin(), gnu.end()).find(std::string(80, 'f') + "/" + std::string(60, 'g') + '\0'),
        std::string::npos);

    run([&](Storage* storage) {
        for(const Made& m : made) {
            const std::string destination = "/ext/out_" + m.name;
            TarArchive* archive = tar_archive_alloc(storage);
            ASSERT_TRUE(tar_archive_open(archive, ("/ext/" + m.name).c_str(), m.mode)) << m.name;
            EXPECT_TRUE(tar_archive_unpack_to(archive, destination.c_str(), nullptr)) << m.name;
            tar_archive_free(archive);
            Tree ours;
            card_tree(storage, destination, "", &ours);
            EXPECT_TRUE(ours == m.expected) << m.name << "\nours:\n"
                                            << describe(ours) << "tar -x:\n"
                                            << describe(m.expected);
        }
    });
}

TEST_F(TarOracle, LongNamesInGnuOrPaxRecordsFailInsteadOfLandingAtACutName) {
    const std::string long_name = "resources/" + std::string(120, 'L') + ".txt";
    write_file(src / long_name, mixed_bytes(700, 9));
    const std::vector<std::pair<std::string, std::string>> archives = {
        {"gnu_long.tar", "tar --format=gnu -cf - resources >"},
        {"pax_long.tar", "tar --format=pax -cf - resources >"},
        {"python_pax.tar", "python3 -c 'import sys, tarfile\n"
                           "with tarfile.open(sys.argv[1], \"w\", format=tarfile.PAX_FORMAT) as t:\n"
                           "    t.add(\"resources\")'"},
        {"python_gnu.tar", "python3 -c 'import sys, tarfile\n"
                           "with tarfile.open(sys.argv[1], \"w\", format=tarfile.GNU_FORMAT) as t:\n"
                           "    t.add(\"resources\")'"},
    };
    for(const auto& [name, command] : archives) {
        const Tree expected = make(name, command);
        ASSERT_EQ(expected.count(long_name), 1u) << name << "\n" << describe(expected);
    }
    FirmwareRun result = run([&](Storage* storage) {
        for(const auto& [name, command] : archives) {
            const std::string destination = "/ext/out_" + name;
            TarArchive* archive = tar_archive_alloc(storage);
            ASSERT_TRUE(tar_archive_open(archive, ("/ext/" + name).c_str(), TarOpenModeReadAuto)) << name;
            EXPECT_FALSE(tar_archive_unpack_to(archive, destination.c_str(), nullptr)) << name;
            tar_archive_free(archive);
            Tree ours;
            card_tree(storage, destination, "", &ours);
            for(const auto& [path, data] : ours) {
                EXPECT_EQ(path.find("LLLL"), std::string::npos) << name << ": " << path;
            }
        }
    });
    EXPECT_NE(result.console.find("[E][TarArch] \e[0mUnsupported extended header 'L'"), std::string::npos)
        << result.console;
    EXPECT_NE(result.console.find("[E][TarArch] \e[0mUnsupported extended header 'x'"), std::string::npos)
        << result.console;
}

} // namespace
