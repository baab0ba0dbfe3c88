// update-pack: packages it builds, the archive it packs, what verify says about broken packages (the error
// text the device would show, with its stage and percentage), and staging onto a card image.

#include "pack_dfuse.h"
#include "pack_package.h"
#include "pack_tar.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Returns the whole file, or an empty vector when it cannot be opened.
Bytes read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the parent folders first and truncates, so a test can write a shorter file over a longer
// one.
void write_bytes(const fs::path& p, const Bytes& b) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
}

void write_text(const fs::path& p, const std::string& s) {
    write_bytes(p, Bytes(s.begin(), s.end()));
}

// Test data that can be computed again for a comparison. The i * 13 term alone would repeat every
// 256 bytes; i >> 10 shifts each block of 1024 by one more. With seed 2, byte 0 is 14 and byte
// 1024 is 15, so data moved by a block is noticed.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for(size_t i = 0; i < n; i++) {
        b[i] = (uint8_t)(seed * 7 + i * 13 + (i >> 10));
    }
    return b;
}

// Runs a shell command and returns its exit status, or -1 if it did not exit normally. Standard
// output and standard error arrive mixed in `out`, which is replaced and not appended to. The
// command is not quoted here, so callers quote their paths.
int run(const std::string& command, std::string* out = nullptr) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    std::string text;
    char buf[4096];
    size_t n;
    while((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        text.append(buf, n);
    }
    // Waits for the command to end, so what it wrote to disk can be checked as soon as this
    // function returns.
    const int st = pclose(p);
    if(out) {
        *out = text;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Each test starts with a complete, valid package in `pkg`, built from generated inputs under
// `in`. `build` keeps the recipe, so a test can build the same package again or copy the recipe
// and change a part.
class UpdatePack : public testing::Test {
  protected:
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "update-pack-XXXXXX").string();
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
        // Every binary input has its own length and its own seed, so two components swapped in the
        // package would not go unnoticed.
        write_bytes(dir / "in/stage.bin", pattern(3000, 1));
        write_bytes(dir / "in/app.bin", pattern(40000, 2));
        write_bytes(dir / "in/tail.bin", pattern(100, 3));
        write_bytes(dir / "in/fw.rps", pattern(5000, 4));
        write_bytes(dir / "in/nwp.rps", pattern(7000, 5));
        write_text(dir / "in/res/Manifest", "V:1\n");
        write_text(dir / "in/res/fonts/a.font", "font a");
        write_text(dir / "in/res/fonts/deeper/b.bin", std::string(1500, 'b'));
        pkg = dir / "pkg";
        build.out_dir = pkg.string();
        build.stage = (dir / "in/stage.bin").string();
        // 40000 bytes from 0x08000000 end at 0x08009C40, below the second image at 0x08010000, so
        // the two do not overlap.
        build.dfu_images = {{0x08000000u, (dir / "in/app.bin").string()},
                            {0x08010000u, (dir / "in/tail.bin").string()}};
        build.resources_dir = (dir / "in/res").string();
        build.coproc_fw = (dir / "in/fw.rps").string();
        build.coproc_nwp = (dir / "in/nwp.rps").string();
        build.name = "test";
        std::string error;
        // Asserted in SetUp, because a test body has nothing to work on if the package was not
        // built.
        ASSERT_TRUE(package_build(build, &error)) << error;
    }
    void TearDown() override {
        fs::remove_all(dir);
    }
    // The verdict with the default selection and device settings.
    PackageVerdict verify() {
        PackageVerify v;
        v.manifest_path = pkg.string();
        return verify_with(v);
    }
    // Takes the settings by value and fills in the package folder itself, so a test sets only the
    // options it is about.
    PackageVerdict verify_with(PackageVerify v) {
        v.manifest_path = pkg.string();
        return package_verify(v);
    }
    void rebuild_dfu(const std::vector<DfuseTarget>& targets) {
        write_bytes(pkg / PACKAGE_DFU, dfuse_build(targets));
    }

    fs::path dir;
    // The package folder that the tests damage, verify, stage and rebuild.
    fs::path pkg;
    // The input of package_build. Tests that need another package change a copy.
    PackageBuild build;
};

} // namespace

TEST_F(UpdatePack, BuiltPackageHoldsEveryComponentAndVerifies) {
    const PackageVerdict v = verify();
    EXPECT_TRUE(v.ok) << v.text;
    PackageManifest m;
    std::string error;
    // Reads the manifest by its file path, while verify is given the folder.
    ASSERT_TRUE(package_read_manifest((pkg / PACKAGE_MANIFEST).string(), &m, &error)) << error;
    EXPECT_EQ(m.version, 1u);
    EXPECT_EQ(m.target, 22);
    EXPECT_EQ(m.update_name, "test");
    // The names come back as full paths inside the package folder, so they can be opened directly,
    // as the next lines do.
    EXPECT_EQ(m.updater_dfu, (pkg / PACKAGE_DFU).string());
    EXPECT_EQ(read_bytes(m.updater_sil_fw), pattern(5000, 4));
    EXPECT_EQ(read_bytes(m.updater_sil_radio_fw), pattern(7000, 5));
    // The layout is judged against the device's geometry, so the result covers more than the
    // file's own structure.
    const DfuseContents c = dfuse_read(read_bytes(m.updater_dfu), dfuse_device_geometry());
    EXPECT_TRUE(c.crc_ok);
    EXPECT_EQ(c.headers, DfuFormatOk);
    EXPECT_EQ(c.layout, DfuFormatOk);
    // Both images end up as elements of a single target, in the order they were given.
    ASSERT_EQ(c.targets.size(), 1u);
    ASSERT_EQ(c.targets[0].elements.size(), 2u);
    EXPECT_EQ(c.targets[0].elements[0].address, 0x08000000u);
    EXPECT_EQ(c.targets[0].elements[0].data, pattern(40000, 2));
    EXPECT_EQ(c.targets[0].elements[1].address, 0x08010000u);
    EXPECT_EQ(c.targets[0].elements[1].data, pattern(100, 3));
    // The size in the prefix leaves out the 16 bytes of the suffix at the end of the file.
    EXPECT_EQ(c.prefix.DFUImageSize, read_bytes(m.updater_dfu).size() - 16);
}

TEST_F(UpdatePack, ArchiveListsFoldersBeforeTheirFilesAndWalksToItsEnd) {
    const TarWalk walk = tar_walk(read_bytes(pkg / PACKAGE_RESOURCES));
    ASSERT_TRUE(walk.ok) << walk.problem;
    std::vector<std::string> names;
    for(const TarEntryInfo& e : walk.entries) {
        // One line for each entry: type, name and size. In a tar header type 0 is a file and 5 a
        // folder, so "5 fonts/ 0" is a folder with a slash after its name and no contents.
        names.push_back(std::string(1, e.type) + " " + e.name + " " + std::to_string(e.size));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"0 Manifest 4", "5 fonts/ 0", "0 fonts/a.font 6",
                                               "5 fonts/deeper/ 0", "0 fonts/deeper/b.bin 1500"}));
    Bytes tar;
    std::string error;
    // The name field of a tar header has 100 bytes, so 101 characters are the shortest name that
    // must be refused.
    write_text(dir / "long" / std::string(101, 'n'), "x");
    EXPECT_FALSE(tar_pack_folder((dir / "long").string(), &tar, &error));
    EXPECT_NE(error.find("longer than 100 bytes"), std::string::npos) << error;
}

// The archive of a folder without a manifest starts with one that lists the folder's folders and files,
// so that the next update removes them; the folder's own manifest is kept (the fixture's "V:1").
TEST_F(UpdatePack, ArchiveOfAFolderWithoutManifestStartsWithItsList) {
    fs::remove(dir / "in/res/Manifest");
    // An empty file at the top level, to see it listed with size 0.
    write_text(dir / "in/res/top.txt", "");
    // A copy with its own output folder, so the fixture's package and recipe stay as they are.
    PackageBuild b = build;
    b.out_dir = (dir / "listed").string();
    b.name = "fonts 2";
    // Fixes the build time at 2026-01-01T00:00:00Z, the value of the T line expected below.
    // Without it the text would change with every run.
    setenv("SOURCE_DATE_EPOCH", "1767225600", 1);
    std::string error;
    const bool built = package_build(b, &error);
    // Cleared before the assertion, which may leave the test, so that the fixed time cannot leak
    // into later tests.
    unsetenv("SOURCE_DATE_EPOCH");
    ASSERT_TRUE(built) << error;
    const Bytes tar = read_bytes(dir / "listed" / PACKAGE_RESOURCES);
    const TarWalk walk = tar_walk(tar);
    ASSERT_TRUE(walk.ok) << walk.problem;
    ASSERT_EQ(walk.entries.size(), 6u);
    ASSERT_EQ(walk.entries[0].name, "Manifest");
    // A tar entry is a header block of 512 bytes followed by its data, so the text of the first
    // entry starts at byte 512.
    const std::string text(tar.begin() + 512, tar.begin() + 512 + walk.entries[0].size);
    // The checksum field of an F line: the CRC-32 as eight hexadecimal digits, written four times
    // to make 32 characters. The buffer has one byte more for the terminator.
    auto crc4 = [](const std::string& data) {
        char hex[9];
        snprintf(hex, sizeof(hex), "%08X",
                 (unsigned)crc32(0, reinterpret_cast<const Bytef*>(data.data()), (uInt)data.size()));
        return std::string(hex) + hex + hex + hex;
    };
    // Folders come first, as D lines without a trailing slash, then files as checksum, size and
    // path. The manifest does not list itself.
    EXPECT_EQ(text, "V:fonts 2\nT:2026-01-01T00:00:00Z\nD:fonts\nD:fonts/deeper\nF:" + crc4("font a") +
                        ":6:fonts/a.font\nF:" + crc4(std::string(1500, 'b')) +
                        ":1500:fonts/deeper/b.bin\nF:" + crc4("") + ":0:top.txt\n");
    std::vector<std::string> rest;
    // Starts at 1 to leave out the manifest, which was checked above.
    for(size_t i = 1; i < walk.entries.size(); i++) {
        rest.push_back(walk.entries[i].name);
    }
    EXPECT_EQ(rest, (std::vector<std::string>{"fonts/", "fonts/a.font", "fonts/deeper/", "fonts/deeper/b.bin",
                                              "top.txt"}));
}

TEST_F(UpdatePack, VerifyNamesEachBrokenPackageAsTheDeviceWould) {
    // Undamaged copies, from which the cases below make their broken files.
    const Bytes good_dfu = read_bytes(pkg / PACKAGE_DFU);
    const Bytes good_tar = read_bytes(pkg / PACKAGE_RESOURCES);
    // The file is read twice, once for the pointer and once for the length. Each temporary vector
    // lives until the string has been built.
    const std::string good_manifest =
        std::string(reinterpret_cast<const char*>(read_bytes(pkg / PACKAGE_MANIFEST).data()),
                    read_bytes(pkg / PACKAGE_MANIFEST).size());
    // Writes the good manifest with the first match of `from` replaced. The search text has to
    // match exactly, including the tab after the colon; the check names the text that was not
    // found.
    auto manifest_with = [&](const std::string& from, const std::string& to) {
        std::string m = good_manifest;
        const size_t at = m.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        m.replace(at, from.size(), to);
        write_text(pkg / PACKAGE_MANIFEST, m);
    };
    // Overwrites bytes of the good DFU file at one offset. With `fix_crc` the checksum is made
    // right again, so the damage gets past the CRC check and reaches the header and layout checks.
    // Without it the CRC check itself is tested.
    auto dfu_patched = [&](size_t at, std::vector<uint8_t> value, bool fix_crc) {
        Bytes f = good_dfu;
        memcpy(f.data() + at, value.data(), value.size());
        if(fix_crc) {
            dfuse_fix_crc(f);
        }
        write_bytes(pkg / PACKAGE_DFU, f);
    };
    // The suffix is the last 16 bytes. The vendor case changes the byte 4 after its start.
    const size_t suffix = good_dfu.size() - 16;
    // The file prefix has 11 bytes and the target prefix after it 274, whose last four, from 270,
    // hold the number of elements.
    const size_t first_count = 11 + 270;
    // The first element begins right after the target prefix with its address, lowest byte first.
    // Writing 0x09 at offset 3 turns 0x08000000 into 0x09000000, outside the flash; writing 0x01
    // at offset 1 gives 0x08000100, which is misaligned.
    const size_t first_address = 11 + 274;
    // One way to break a package, with the complete text verify has to return for it.
    struct Case {
        const char* what;
        std::function<void()> mutate;
        std::string text;
    };
    // The cases show the order of the checks. A missing file is found in stage 1, at 55 for the
    // DFU file, 65 and 75 for the co-processor images and 90 for the resources. Only after that
    // are contents looked at: the DFU file's CRC, then its headers, then its layout.
    const Case cases[] = {
        {"no manifest", [&] { fs::remove(pkg / PACKAGE_MANIFEST); }, "Manifest load error\n#[1-25]"},
        {"manifest not JSON", [&] { write_text(pkg / PACKAGE_MANIFEST, "{\"version\": 1,"); },
         "Manifest load error\n#[1-25]"},
        {"empty manifest", [&] { write_text(pkg / PACKAGE_MANIFEST, ""); }, "Manifest load error\n#[1-25]"},
        {"manifest version 2", [&] { manifest_with("\"version\":\t1", "\"version\":\t2"); },
         "Manifest load error\n#[1-25]"},
        {"manifest for another target", [&] { manifest_with("\"target\":\t22", "\"target\":\t23"); },
         "Manifest load error\n#[1-25]"},
        {"stage image changed", [&] { write_bytes(pkg / PACKAGE_STAGE, pattern(3000, 9)); },
         "Manifest load error\n#[1-25]"},
        {"stage image missing", [&] { fs::remove(pkg / PACKAGE_STAGE); }, "Manifest load error\n#[1-25]"},
        {"DFU file missing", [&] { fs::remove(pkg / PACKAGE_DFU); }, "No DFU file\n#[1-55]"},
        {"co-processor firmware missing", [&] { fs::remove(pkg / PACKAGE_COPROC_FW); },
         "No 917 FW file\n#[1-65]"},
        {"radio stack missing", [&] { fs::remove(pkg / PACKAGE_COPROC_NWP); }, "No NWP FW file\n#[1-75]"},
        {"resources missing", [&] { fs::remove(pkg / PACKAGE_RESOURCES); }, "No Resources file\n#[1-90]"},
        {"DFU with a wrong CRC", [&] { dfu_patched(5000, {0x55}, false); },
         "DFU file CRC mismatch\n#[2-100]"},
        {"DFU truncated body",
         [&] { write_bytes(pkg / PACKAGE_DFU, Bytes(good_dfu.begin(), good_dfu.end() - 700)); },
         "DFU file CRC mismatch\n#[2-100]"},
        {"DFU small with a wrong CRC",
         [&] {
             // Cut to 1000 bytes, the file has lost its real suffix as well. The answer is still
             // the CRC error, since the checksum is compared before the headers are read.
             Bytes f(good_dfu.begin(), good_dfu.begin() + 1000);
             f[600] ^= 0x01;
             write_bytes(pkg / PACKAGE_DFU, f);
         },
         "DFU file CRC mismatch\n#[2-100]"},
        {"DFU empty", [&] { write_bytes(pkg / PACKAGE_DFU, {}); }, "DFU file header error\n#[2-101]"},
        {"DFU wrong suffix (vendor)", [&] { dfu_patched(suffix + 4, {0x84}, true); },
         "DFU file header error\n#[2-101]"},
        {"DFU truncated body with a fresh suffix",
         [&] {
             // Drops 716 bytes, which are 700 of data and the 16 of the suffix. The suffix is then
             // put back and the CRC computed again, so what remains wrong is the size stated in
             // the prefix.
             Bytes f(good_dfu.begin(), good_dfu.end() - 716);
             f.insert(f.end(), good_dfu.end() - 16, good_dfu.end());
             dfuse_fix_crc(f);
             write_bytes(pkg / PACKAGE_DFU, f);
         },
         "DFU file header error\n#[2-101]"},
        {"DFU element counts beyond the data", [&] { dfu_patched(first_count, {3}, true); },
         "DFU file layout error\n#[2-102]"},
        {"DFU element outside the flash", [&] { dfu_patched(first_address + 3, {0x09}, true); },
         "DFU file layout error\n#[2-102]"},
        {"DFU element misaligned", [&] { dfu_patched(first_address + 1, {0x01}, true); },
         "DFU file layout error\n#[2-102]"},
        {"radio stack empty", [&] { write_bytes(pkg / PACKAGE_COPROC_NWP, {}); },
         "NWP install error\n#[6-0]"},
        {"co-processor firmware empty", [&] { write_bytes(pkg / PACKAGE_COPROC_FW, {}); },
         "917 FW install error\n#[8-0]"},
        // The radio stack goes before the firmware, and both before the resources.
        {"both co-processor images empty, resources truncated",
         [&] {
             // Three components are broken at once, and the text names just the one that is
             // reached first.
             write_bytes(pkg / PACKAGE_COPROC_FW, {});
             write_bytes(pkg / PACKAGE_COPROC_NWP, {});
             write_bytes(pkg / PACKAGE_RESOURCES, Bytes(good_tar.begin(), good_tar.begin() + 1700));
         },
         "NWP install error\n#[6-0]"},
        {"resources truncated",
         [&] { write_bytes(pkg / PACKAGE_RESOURCES, Bytes(good_tar.begin(), good_tar.begin() + 1700)); },
         "SD unpack error\n#[11-0]"},
        {"resources corrupt",
         [&] {
             // The second header starts at byte 1024, after the manifest's header and its one data
             // block. Flipping a bit at 1027 turns "fonts/" into "fonTs/", and the header's
             // checksum no longer adds up.
             Bytes t = good_tar;
             t[512 * 2 + 3] ^= 0x20; // the second header's name
             write_bytes(pkg / PACKAGE_RESOURCES, t);
         },
         "SD unpack error\n#[11-0]"},
    };
    for(const Case& c : cases) {
        std::string error;
        // Builds over whatever the case before left behind, so damage does not pass from one case
        // to the next.
        ASSERT_TRUE(package_build(build, &error)) << error;
        c.mutate();
        const PackageVerdict v = verify();
        EXPECT_FALSE(v.ok) << c.what;
        // Compares the whole text with stage and percentage, so a fault that is reported at
        // another step fails too.
        EXPECT_EQ(v.text, c.text) << c.what;
    }
}

TEST_F(UpdatePack, VerifyFollowsTheSessionSelectionAndTheDevice) {
    // Two files are missing, but a verdict names one. Switching off the firmware brings up the
    // second, and switching off the resources as well makes the package pass.
    fs::remove(pkg / PACKAGE_DFU);
    fs::remove(pkg / PACKAGE_RESOURCES);
    PackageVerify v;
    EXPECT_EQ(verify_with(v).text, "No DFU file\n#[1-55]");
    v.do_firmware = false;
    EXPECT_EQ(verify_with(v).text, "No Resources file\n#[1-90]");
    v.do_resources = false;
    EXPECT_TRUE(verify_with(v).ok);
    // The package was built for target 22. The target is compared even when the firmware and
    // resources are both deselected, and before their files are looked for, hence the low
    // percentage.
    v.device_target = 21;
    EXPECT_EQ(verify_with(v).text, "HW version mismatch\n#[1-5]");
}

TEST_F(UpdatePack, CommandLineInspectsVerifiesAndStagesOntoACard) {
    const std::string exe = UPDATE_PACK_EXE;
    std::string out;
    ASSERT_EQ(run("'" + exe + "' inspect '" + pkg.string() + "'", &out), 0) << out;
    EXPECT_NE(out.find("element 0: address 0x08000000, size 40000"), std::string::npos) << out;
    EXPECT_NE(out.find("element 1: address 0x08010000, size 100"), std::string::npos) << out;
    EXPECT_NE(out.find("dir  fonts/deeper/"), std::string::npos) << out;
    ASSERT_EQ(run("'" + exe + "' verify '" + pkg.string() + "'", &out), 0) << out;
    EXPECT_NE(out.find("OK\n"), std::string::npos) << out;
    EXPECT_NE(out.find("coproc_nwp.rps: 7000 bytes; its contents are not checked"), std::string::npos) << out;
    // The file is gone from here to the end of the test. That is why the first staging below skips
    // the radio stack.
    fs::remove(pkg / PACKAGE_COPROC_NWP);
    EXPECT_EQ(run("'" + exe + "' verify '" + pkg.string() + "'", &out), 1);
    EXPECT_NE(out.find("No NWP FW file\n#[1-75]\n"), std::string::npos) << out;
    EXPECT_EQ(run("'" + exe + "' verify --skip nwp '" + pkg.string() + "'", &out), 0) << out;
    // An unknown command is a usage mistake, with status 64, unlike the 1 of a package that fails.
    EXPECT_EQ(run("'" + exe + "' frobnicate", &out), 64);

    // Staged onto a card made by the card tool, and read back with it.
    const std::string sdcard = SDCARD_EXE;
    const std::string card = (dir / "card.img").string();
    ASSERT_EQ(run("'" + sdcard + "' mkimage '" + card + "' --size 64M --backup 8M --fat", &out), 0) << out;
    ASSERT_EQ(run("'" + exe + "' stage '" + pkg.string() + "' '" + card + "' --name demo --skip nwp", &out),
              0)
        << out;
    ASSERT_EQ(run("'" + sdcard + "' cat '" + card + "' /ext/.sys_update.txt", &out), 0) << out;
    // Compared exactly: the pointer file holds the path of the manifest on the card and no line
    // end.
    EXPECT_EQ(out, "/ext/update/demo/update.json");
    ASSERT_EQ(run("'" + sdcard + "' cat '" + card + "' /ext/.update_session.json", &out), 0) << out;
    // What --skip nwp left out is recorded as false in the session file, while the parts not
    // mentioned stay true.
    EXPECT_NE(out.find("\"do_update_917_radio_stack\":\tfalse"), std::string::npos) << out;
    EXPECT_NE(out.find("\"do_update_u5_firmware\":\ttrue"), std::string::npos) << out;
    // The bytes go to a file to be compared as a whole. run adds its own redirection after this
    // one, so an error message would land in the file too and spoil the comparison.
    ASSERT_EQ(run("'" + sdcard + "' cat '" + card + "' /ext/update/demo/" PACKAGE_DFU " > '" +
                      (dir / "back.dfu").string() + "'",
                  &out),
              0);
    EXPECT_EQ(read_bytes(dir / "back.dfu"), read_bytes(pkg / PACKAGE_DFU));

    // Staged again without a session file: the earlier one, which switched the radio stack off, is gone.
    EXPECT_EQ(
        run("'" + exe + "' stage '" + pkg.string() + "' '" + card + "' --name demo --no-session --skip nwp",
            &out),
        64);
    // The session file is where a skipped part is recorded, so --skip together with --no-session
    // contradicts itself and is refused as a usage mistake.
    EXPECT_NE(out.find("--no-session writes none"), std::string::npos) << out;
    // Still readable: the refused command changed nothing on the card.
    ASSERT_EQ(run("'" + sdcard + "' cat '" + card + "' /ext/.update_session.json", &out), 0) << out;
    ASSERT_EQ(run("'" + exe + "' stage '" + pkg.string() + "' '" + card + "' --name demo --no-session", &out),
              0)
        << out;
    // cat has to fail now. A session file left from the earlier staging would go on switching the
    // radio stack off.
    EXPECT_NE(run("'" + sdcard + "' cat '" + card + "' /ext/.update_session.json", &out), 0) << out;
    ASSERT_EQ(run("'" + sdcard + "' cat '" + card + "' /ext/.sys_update.txt", &out), 0) << out;
    EXPECT_EQ(out, "/ext/update/demo/update.json");
    // And once more, with no session file there to remove.
    EXPECT_EQ(run("'" + exe + "' stage '" + pkg.string() + "' '" + card + "' --name demo --no-session", &out),
              0)
        << out;
}

TEST_F(UpdatePack, StagingNamesWhatTheCardLacks) {
    const std::string exe = UPDATE_PACK_EXE;
    const std::string sdcard = SDCARD_EXE;
    const std::string card = (dir / "card.img").string();
    std::string out;
    ASSERT_EQ(run("'" + sdcard + "' mkimage '" + card + "' --size 16M --backup 4M --fat", &out), 0) << out;
    // The intact card, kept in memory so that each case can start from it.
    const Bytes two_partitions = read_bytes(card);
    // The card with `size` zero bytes written at `offset`.
    auto zeroed = [&](std::streamoff offset, size_t size) {
        write_bytes(card, two_partitions);
        std::fstream f(card, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(offset);
        f.write(std::string(size, '\0').data(), (std::streamsize)size);
    };
    // The partition table starts at byte 446 of the first sector with 16 bytes for each entry, so
    // the second entry is at 462. /ext starts at sector 10240: 2048 sectors before /bkp and 8192
    // for its 4 MiB.
    const struct {
        const char* what;
        std::function<void()> make;
        std::string message;
    } cases[] = {
        {"one partition", [&] { zeroed(446 + 16, 16); }, // the MBR's second entry
         "the card image " + card + " has no second partition, where the device keeps /ext"},
        {"no partition table", [&] { write_bytes(card, Bytes(1u << 20, 0)); }, "has no second partition"},
        {"second partition not formatted", [&] { zeroed(10240 * 512, 512); }, // /ext's boot sector
         "the second partition of the card image " + card + " (/ext) holds no FAT or exFAT file system"},
    };
    for(const auto& c : cases) {
        c.make();
        // Status 1, since the command line is in order and the card is at fault.
        EXPECT_EQ(run("'" + exe + "' stage '" + pkg.string() + "' '" + card + "'", &out), 1) << c.what;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.what << "\n" << out;
    }
}

TEST_F(UpdatePack, StagingThatFailsTakesBackWhatItWrote) {
    const std::string exe = UPDATE_PACK_EXE;
    const std::string sdcard = SDCARD_EXE;
    const std::string card = (dir / "card.img").string();
    std::string out;
    // An /ext of 11 MiB, and a package that does not fit it: the archive fills the card.
    ASSERT_EQ(run("'" + sdcard + "' mkimage '" + card + "' --size 16M --backup 4M --fat", &out), 0) << out;
    // 12 MiB of pattern bytes and no real archive. The build takes a ready file as it is, which is
    // all this test needs.
    write_bytes(dir / "in/big.tar", pattern(12u << 20, 6));
    PackageBuild big = build;
    big.out_dir = (dir / "big").string();
    // The ready archive takes the place of the resources folder, so the folder is cleared in the
    // copy.
    big.resources_dir.clear();
    big.resources_tar = (dir / "in/big.tar").string();
    std::string error;
    ASSERT_TRUE(package_build(big, &error)) << error;
    std::string empty_card;
    // The report on the empty card, which the card must match again after the failed staging.
    ASSERT_EQ(run("'" + sdcard + "' info '" + card + "'", &empty_card), 0) << empty_card;

    EXPECT_EQ(run("'" + exe + "' stage '" + big.out_dir + "' '" + card + "' --name demo", &out), 1);
    // PACKAGE_RESOURCES is a string literal, so the compiler joins it with its neighbours into one
    // message.
    EXPECT_NE(out.find("cannot write /ext/update/demo/" PACKAGE_RESOURCES ": the card is full"),
              std::string::npos)
        << out;
    // Nothing of it is left: the card's free space is what it was, /ext/update is gone.
    ASSERT_EQ(run("'" + sdcard + "' info '" + card + "'", &out), 0) << out;
    EXPECT_EQ(out, empty_card);
    EXPECT_NE(run("'" + sdcard + "' ls '" + card + "' /ext/update", &out), 0) << out;

    // Over a package staged under the same name: the files it overwrote go, and the pointer at that package
    // with them; the folder it did not make stays.
    ASSERT_EQ(run("'" + exe + "' stage '" + pkg.string() + "' '" + card + "' --name demo", &out), 0) << out;
    // Fails as before, but now the files it overwrites belong to a package that was complete.
    EXPECT_EQ(run("'" + exe + "' stage '" + big.out_dir + "' '" + card + "' --name demo", &out), 1);
    // The pointer must be gone, because it would lead the device to a package that has lost some
    // of its files.
    EXPECT_NE(run("'" + sdcard + "' cat '" + card + "' /ext/.sys_update.txt", &out), 0) << out;
    // Success here means the folder is still there, and its listing serves the two checks below.
    ASSERT_EQ(run("'" + sdcard + "' ls '" + card + "' /ext/update/demo", &out), 0) << out;
    EXPECT_EQ(out.find(PACKAGE_RESOURCES), std::string::npos) << out;
    EXPECT_EQ(out.find(PACKAGE_COPROC_FW), std::string::npos) << out;
}

TEST_F(UpdatePack, RebuildLeavesNothingOfTheEarlierBuild) {
    // Goes to the same output folder as the fixture's package, with two components fewer.
    PackageBuild smaller = build;
    smaller.resources_dir.clear();
    smaller.coproc_fw.clear();
    std::string error;
    ASSERT_TRUE(package_build(smaller, &error)) << error;
    std::set<std::string> names;
    for(const fs::directory_entry& e : fs::directory_iterator(pkg)) {
        names.insert(e.path().filename().string());
    }
    // Compares the complete set of names, so a file left from the larger build would show up as an
    // extra one.
    EXPECT_EQ(names,
              (std::set<std::string>{PACKAGE_MANIFEST, PACKAGE_STAGE, PACKAGE_DFU, PACKAGE_COPROC_NWP}));
    // A package may do without firmware or resources if it was built that way. It is an error only
    // when a file the package was built with has disappeared.
    EXPECT_TRUE(verify().ok);

    // Anything that is no file of a package is refused, and the folder is left as it was.
    write_text(pkg / "notes.txt", "mine");
    // The full recipe this time. It would write a resources archive, so the absence of that file
    // below proves that the refusal came before any writing.
    EXPECT_FALSE(package_build(build, &error));
    EXPECT_NE(error.find("holds notes.txt, which is no file of a package"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(pkg / PACKAGE_RESOURCES));
    EXPECT_EQ(read_bytes(pkg / "notes.txt"), Bytes({'m', 'i', 'n', 'e'}));
}

TEST_F(UpdatePack, DfuAddressesAreHexadecimalWith0x) {
    const std::string exe = UPDATE_PACK_EXE;
    // Everything up to the --dfu argument, whose address and file each call adds in quotes. The
    // output folder does not exist beforehand.
    const std::string base = "'" + exe + "' build --out '" + (dir / "cli").string() + "' --stage '" +
                             (dir / "in/stage.bin").string() + "' --dfu ";
    const std::string app = ":" + (dir / "in/app.bin").string();
    std::string out;
    // Without 0x the digits could be read as decimal, so the address is refused instead of
    // interpreted.
    EXPECT_EQ(run(base + "'8000000" + app + "'", &out), 64);
    EXPECT_NE(out.find("--dfu wants the address in hexadecimal with 0x (0x08000000:FILE.bin), got 8000000:"),
              std::string::npos)
        << out;
    // The arguments are checked before the output folder is made.
    EXPECT_FALSE(fs::exists(dir / "cli"));
    // The prefix is required but not the leading zero: seven digits are accepted, and inspect
    // shows the same address with eight.
    ASSERT_EQ(run(base + "'0x8000000" + app + "'", &out), 0) << out;
    ASSERT_EQ(run("'" + exe + "' inspect '" + (dir / "cli").string() + "'", &out), 0) << out;
    EXPECT_NE(out.find("element 0: address 0x08000000, size 40000"), std::string::npos) << out;
}
