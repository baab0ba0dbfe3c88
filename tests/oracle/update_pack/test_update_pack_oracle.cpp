// Packages against tools nobody here wrote: DfuSe files of dfu-util's dfuse-pack (fixed up with
// dfu-suffix) pass our validation and are flashed byte for byte; update-pack's DfuSe files satisfy
// dfu-suffix and dfuse-pack; its resources archive and GNU tar read each other.

#include "oracle/oracle_files.h"

#include "firmware_run.h"
#include "flash_model.h"
#include "pack_dfuse.h"
#include "pack_package.h"
#include "pack_tar.h"
#include "toolbox/update_lib/dfu_file.h"
#include "update_executor/worker/update_task_flash.h"

#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>

using namespace oracle;

namespace {

// Three fixed images pass through files in a temporary folder and shell commands, once in each
// direction. In the first test dfuse-pack makes the DFU file, which is read back, wrapped in a
// package and run through the firmware's validation, write and compare passes, ending in a
// comparison of the whole flash file. In the second update-pack builds the package, and the exit
// codes, text and dumps of dfu-suffix and dfuse-pack are held against the same images. The third
// makes the same exchange with tar for a small folder tree.
int capture(const std::string& command, std::string* out) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if(!p) {
        return -1;
    }
    out->clear();
    char buf[4096];
    size_t n;
    // Reads to the end of the output before pclose(), so that a command that prints more than the
    // pipe holds cannot block on it while pclose() waits for the command to end.
    while((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out->append(buf, n);
    }
    const int st = pclose(p);
    // Only a normal exit yields the command's own code. A command ended by a signal gives -1, as a
    // failed popen() does, so a comparison with 0 fails either way.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void require_tool(const char* tool) {
    ASSERT_EQ(shell(std::string("command -v ") + tool + " >/dev/null"), 0)
        << tool << " is missing (Debian package dfu-util / tar; scripts/setup installs them)";
}

struct Image {
    uint32_t address;
    Bytes data;
};

// The ranges ascend and leave gaps: 20000 bytes from 0x08000000 end at 0x08004E20, and 100 bytes
// from 0x08008000 end at 0x08008064. The flash comparison can therefore also show writes outside
// the images. Each image has its own seed, so swapped images would not compare equal.
const std::vector<Image> kImages = {
    {0x08000000u, random_bytes(20000, 1)},
    {0x08008000u, random_bytes(100, 2)},
    {0x08010000u, random_bytes(8192 * 2, 3)},
};

// dfuse-pack's file with the two fields the firmware checks and dfuse-pack writes otherwise: the image size
// (the file without its suffix) and bcdDevice 0xFFFF. The suffix is rewritten by dfu-suffix.
Bytes dfuse_pack_file(const TempDir& dir, bool fix_up) {
    std::string command = "dfuse-pack";
    for(size_t i = 0; i < kImages.size(); i++) {
        const fs::path bin = dir.path / ("image" + std::to_string(i) + ".bin");
        write_file(bin, kImages[i].data);
        char address[16];
        snprintf(address, sizeof(address), "0x%08X", kImages[i].address);
        command += std::string(" -b ") + address + ":" + quote(bin.string());
    }
    const fs::path dfu = dir.path / "packed.dfu";
    EXPECT_EQ(shell(command + " " + quote(dfu.string()) + " >/dev/null"), 0) << command;
    if(fix_up) {
        // The old suffix has to go first, so that the file size read next is the size without it.
        // The new suffix has to come last, because its CRC also covers the size field patched in
        // between.
        EXPECT_EQ(shell("dfu-suffix -D " + quote(dfu.string()) + " >/dev/null"), 0);
        Bytes body = read_file(dfu);
        const uint32_t size = (uint32_t)body.size();
        // The DfuSe prefix starts with a 5-byte signature and a version byte, so its 32-bit image
        // size sits at offset 6. The field is little-endian and memcpy keeps the host's byte
        // order, so this relies on a little-endian host.
        memcpy(body.data() + 6, &size, 4);
        write_file(dfu, body);
        EXPECT_EQ(shell("dfu-suffix -a " + quote(dfu.string()) +
                        " -v 0x0483 -p 0xdf11 -d 0xffff -S 0x011a >/dev/null"),
                  0);
    }
    return read_file(dfu);
}

} // namespace

TEST(UpdatePackOracle, DfusePackFilesPassOurValidationAndFlashTheSameBytes) {
    require_tool("dfuse-pack");
    require_tool("dfu-suffix");
    TempDir dir("dfuse_oracle");

    // As dfuse-pack writes it, the image size counts the suffix and the device is 0x0000.
    const DfuseContents raw = dfuse_read(dfuse_pack_file(dir, false), dfuse_device_geometry());
    EXPECT_TRUE(raw.crc_ok);
    EXPECT_EQ(raw.headers, DfuFormatBadImageSize);

    // This second call writes packed.dfu again in the same folder, so from here on the file on
    // disk is the fixed-up one, which the package below takes as its dfu_file.
    const Bytes file = dfuse_pack_file(dir, true);
    const DfuseContents c = dfuse_read(file, dfuse_device_geometry());
    EXPECT_TRUE(c.crc_ok);
    EXPECT_EQ(c.headers, DfuFormatOk) << dfu_format_result_text(c.headers);
    EXPECT_EQ(c.layout, DfuFormatOk) << dfu_format_result_text(c.layout);
    ASSERT_EQ(c.targets.size(), 1u);
    ASSERT_EQ(c.targets[0].elements.size(), kImages.size());
    for(size_t i = 0; i < kImages.size(); i++) {
        EXPECT_EQ(c.targets[0].elements[i].address, kImages[i].address);
        EXPECT_TRUE(c.targets[0].elements[i].data == kImages[i].data) << i;
    }

    // update-pack verify accepts a package around it.
    write_file(dir.path / "stage.bin", random_bytes(64, 9));
    PackageBuild b;
    b.out_dir = (dir.path / "pkg").string();
    b.stage = (dir.path / "stage.bin").string();
    b.dfu_file = (dir.path / "packed.dfu").string();
    std::string error;
    ASSERT_TRUE(package_build(b, &error)) << error;
    PackageVerify v;
    v.manifest_path = b.out_dir;
    const PackageVerdict verdict = package_verify(v);
    EXPECT_TRUE(verdict.ok) << verdict.text;

    // The firmware's passes over it, on the device: the validation, the write pass and the compare pass.
    FirmwareRunOptions options;
    options.device_folder = (dir.path / "device").string();
    FirmwareRun run = firmware_run_service(
        [&file] {
            DfuMemoryFile mem{file.data(), file.size(), 0, true};
            const DfuFileSource source = dfu_memory_source(&mem);
            const DfuValidationParams params = {0x0483, 0xDF11, 0xFFFF};
            EXPECT_TRUE(dfu_source_validate_crc(&source, nullptr, nullptr));
            const uint8_t targets = dfu_source_validate_headers(&source, &params, nullptr);
            EXPECT_EQ(targets, 1);
            EXPECT_TRUE(dfu_source_validate_layout(&source, targets, nullptr));
            // The two tasks share the address check and differ only in what they do with a page:
            // one programs it, the other compares it with flash. The compare pass has to run
            // second, over what the write pass left.
            const DfuUpdateTask write = {update_task_flash_program_page, nullptr, check_address_boundaries,
                                         nullptr};
            const DfuUpdateTask compare = {update_task_compare_flash, nullptr, check_address_boundaries,
                                           nullptr};
            EXPECT_TRUE(dfu_source_process_targets(&write, &source, targets));
            EXPECT_TRUE(dfu_source_process_targets(&compare, &source, targets));
        },
        options);
    ASSERT_TRUE(run.child_ok) << run.failure << run.console;
    const Bytes flash = read_file(dir.path / "device" / FLASH_MODEL_FILE);
    ASSERT_EQ(flash.size(), 4u << 20);
    // Starts as erased flash, 0xFF everywhere, and puts each image at its address minus the flash
    // base, so 0x08008000 lands at offset 0x8000. Comparing all 4 MiB also checks that the gaps
    // stayed erased.
    Bytes expect(4u << 20, 0xFF);
    for(const Image& image : kImages) {
        std::copy(image.data.begin(), image.data.end(), expect.begin() + (image.address - 0x08000000u));
    }
    EXPECT_TRUE(flash == expect);
}

TEST(UpdatePackOracle, UpdatePackFilesSatisfyDfuSuffixAndDfusePack) {
    require_tool("dfuse-pack");
    require_tool("dfu-suffix");
    TempDir dir("update_pack_oracle");
    std::string command =
        std::string("'") + UPDATE_PACK_EXE + "' build --out " + quote((dir.path / "pkg").string());
    write_file(dir.path / "stage.bin", random_bytes(64, 9));
    command += " --stage " + quote((dir.path / "stage.bin").string());
    for(size_t i = 0; i < kImages.size(); i++) {
        const fs::path bin = dir.path / ("image" + std::to_string(i) + ".bin");
        write_file(bin, kImages[i].data);
        char address[16];
        snprintf(address, sizeof(address), "0x%08X", kImages[i].address);
        command += std::string(" --dfu ") + address + ":" + quote(bin.string());
    }
    ASSERT_EQ(shell(command), 0) << command;
    const fs::path dfu = dir.path / "pkg" / PACKAGE_DFU;

    std::string out;
    ASSERT_EQ(capture("dfu-suffix -c " + quote(dfu.string()), &out), 0) << out;
    EXPECT_NE(out.find("Vendor ID:\t0x0483"), std::string::npos) << out;
    EXPECT_NE(out.find("Product ID:\t0xDF11"), std::string::npos) << out;
    EXPECT_NE(out.find("BCD device:\t0xFFFF"), std::string::npos) << out;
    EXPECT_NE(out.find("BCD DFU:\t0x011A"), std::string::npos) << out;

    // dfuse-pack lists the same elements and dumps the same bytes.
    const fs::path dump = dir.path / "dump";
    fs::create_directories(dump);
    // The dumps are named after the input file and land in the current folder, as in
    // f.dfu.target0.image0.bin, so a copy in a folder of its own keeps them apart from the
    // package.
    fs::copy_file(dfu, dump / "f.dfu");
    ASSERT_EQ(capture("cd " + quote(dump.string()) + " && dfuse-pack -d f.dfu", &out), 0) << out;
    // Group 2 is the address and group 3 the size: `0, address: 0x08000000, size: 20000` becomes
    // the pair (0x08000000, 20000). Text that does not match is skipped, and the count check after
    // the loop then shows the missing elements.
    const std::regex element(R"(\s+(\d+), address: (0x[0-9a-fA-F]+), size: (\d+))");
    std::vector<std::pair<uint32_t, size_t>> listed;
    for(std::sregex_iterator it(out.begin(), out.end(), element), end; it != end; ++it) {
        listed.emplace_back((uint32_t)std::stoul((*it)[2], nullptr, 16), (size_t)std::stoul((*it)[3]));
    }
    ASSERT_EQ(listed.size(), kImages.size()) << out;
    for(size_t i = 0; i < kImages.size(); i++) {
        EXPECT_EQ(listed[i].first, kImages[i].address) << i;
        EXPECT_EQ(listed[i].second, kImages[i].data.size()) << i;
        EXPECT_TRUE(read_file(dump / ("f.dfu.target0.image" + std::to_string(i) + ".bin")) == kImages[i].data)
            << i;
    }
    EXPECT_NE(out.find("usb: 0483:df11, device: 0xffff, dfu: 0x011a"), std::string::npos) << out;
}

TEST(UpdatePackOracle, ResourcesArchiveAndGnuTarReadEachOther) {
    require_tool("tar");
    TempDir dir("tar_oracle");
    const fs::path res = dir.path / "res";
    write_file(res / "Manifest", Bytes{'V', ':', '1', '\n'});
    write_file(res / "fonts" / "a.font", random_bytes(1000, 4));
    // The sizes exercise tar's 512-byte blocks: 513 bytes take two blocks with 511 bytes of
    // padding, 1000 bytes take two with 24, and the empty file has a header but no data.
    write_file(res / "fonts" / "deep" / "b.image", random_bytes(513, 5));
    write_file(res / "empty.txt", Bytes{});
    // No file path implies this folder, so it reaches the other side only if the archive holds an
    // entry for the folder itself.
    fs::create_directories(res / "no_files");
    Bytes tar;
    std::string error;
    ASSERT_TRUE(tar_pack_folder(res.string(), &tar, &error)) << error;
    write_file(dir.path / "ours.tar", tar);

    // GNU tar extracts the same files.
    fs::create_directories(dir.path / "out");
    std::string out;
    ASSERT_EQ(capture("tar -xf " + quote((dir.path / "ours.tar").string()) + " -C " +
                          quote((dir.path / "out").string()),
                      &out),
              0)
        << out;
    for(const char* name : {"Manifest", "fonts/a.font", "fonts/deep/b.image", "empty.txt"}) {
        EXPECT_TRUE(read_file(dir.path / "out" / name) == read_file(res / name)) << name;
    }
    EXPECT_TRUE(fs::is_directory(dir.path / "out" / "no_files"));

    // A ustar archive of GNU tar walks to its end with the same entries.
    ASSERT_EQ(
        capture(
            "cd " + quote(res.string()) +
                " && tar --format=ustar --owner=0 --group=0 -cf ../gnu.tar Manifest empty.txt fonts no_files",
            &out),
        0)
        << out;
    const TarWalk walk = tar_walk(read_file(dir.path / "gnu.tar"));
    ASSERT_TRUE(walk.ok) << walk.problem;
    std::vector<std::string> names;
    for(const TarEntryInfo& e : walk.entries) {
        names.push_back(e.name + ":" + std::to_string(e.size));
    }
    // The order in which tar stores a folder's contents can vary with the file system, so the
    // names are sorted before the comparison. Folders appear with a trailing slash and size 0,
    // files with their size before padding.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Manifest:4", "empty.txt:0", "fonts/:0", "fonts/a.font:1000",
                                               "fonts/deep/:0", "fonts/deep/b.image:513", "no_files/:0"}));
}
