// The demo device folder: the staged package holds exactly the generated inputs, the earlier update's
// resources and manifest are on the card, both carry the GUI's assets, and the same spec gives the same card
// byte for byte.

#include "demo_device.h"

#include "demo_assets.h"
#include "card_image.h"
#include "firmware_run.h"
#include "pack_dfuse.h"
#include "pack_package.h"
#include "pack_tar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

DemoPackageSpec small() {
    DemoPackageSpec spec;
    spec.firmware_bytes = 20000;
    spec.radio_bytes = 5000;
    spec.coproc_bytes = 3000;
    spec.resource_files = 30;
    spec.resource_max_bytes = 2000;
    spec.old_resource_files = 12;
    spec.stage_bytes = 1000;
    spec.card_bytes = 48ull << 20;
    spec.backup_bytes = 16ull << 20;
    return spec;
}

std::vector<uint8_t> card_file(const std::string& folder, const std::string& path) {
    auto data = card_read_file(folder + "/card.img", path);
    EXPECT_TRUE(data.has_value()) << path;
    return data ? *data : std::vector<uint8_t>{};
}

std::vector<uint8_t> host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> text_lines(const std::vector<uint8_t>& data) {
    std::vector<std::string> lines;
    std::stringstream ss(std::string(data.begin(), data.end()));
    for(std::string line; std::getline(ss, line);) {
        lines.push_back(line);
    }
    return lines;
}

class DemoDeviceTest : public testing::Test {
  protected:
    void SetUp() override {
        root = make_temp_folder("demo-device");
    }
    void TearDown() override {
        remove_folder(root);
    }
    std::string root;
};

TEST_F(DemoDeviceTest, StagedPackageHoldsTheInputs) {
    const DemoPackageSpec spec = small();
    const std::string folder = root + "/device";
    std::string error;
    ASSERT_TRUE(demo_device_create(folder, spec, &error)) << error;
    const DemoPackage p = demo_package_make(spec);
    ASSERT_EQ(p.firmware.size(), spec.firmware_bytes);
    ASSERT_EQ(p.radio.size(), spec.radio_bytes);
    ASSERT_EQ(p.coproc.size(), spec.coproc_bytes);

    // The pointer names the staged manifest; every job is selected.
    const std::vector<uint8_t> pointer = card_file(folder, "/ext/.sys_update.txt");
    EXPECT_EQ(std::string(pointer.begin(), pointer.end()), "/ext/update/demo/" PACKAGE_MANIFEST);
    const std::vector<uint8_t> session = card_file(folder, "/ext/.update_session.json");
    const std::string session_text(session.begin(), session.end());
    EXPECT_EQ(session_text.find("false"), std::string::npos) << session_text;

    EXPECT_EQ(card_file(folder, "/ext/update/demo/" PACKAGE_COPROC_NWP), p.radio);
    EXPECT_EQ(card_file(folder, "/ext/update/demo/" PACKAGE_COPROC_FW), p.coproc);
    EXPECT_EQ(card_file(folder, "/ext/update/demo/" PACKAGE_STAGE), p.stage);

    const DfuseContents dfu =
        dfuse_read(card_file(folder, "/ext/update/demo/" PACKAGE_DFU), dfuse_device_geometry());
    EXPECT_TRUE(dfu.crc_ok);
    EXPECT_EQ(dfu.headers, DfuFormatOk);
    EXPECT_EQ(dfu.layout, DfuFormatOk);
    ASSERT_EQ(dfu.targets.size(), 1u);
    ASSERT_EQ(dfu.targets[0].elements.size(), 1u);
    EXPECT_EQ(dfu.targets[0].elements[0].address, 0x08000000u);
    EXPECT_EQ(dfu.targets[0].elements[0].data, p.firmware);

    // The archive: the manifest, every folder and every file, nested at least three levels deep.
    const TarWalk walk = tar_walk(card_file(folder, "/ext/update/demo/" PACKAGE_RESOURCES));
    ASSERT_TRUE(walk.ok) << walk.problem;
    std::set<std::string> names;
    for(const TarEntryInfo& e : walk.entries) {
        names.insert(e.name);
    }
    for(const std::string& d : p.resource_dirs) {
        EXPECT_TRUE(names.count(d + "/")) << d;
    }
    for(const DemoFile& f : p.resources) {
        EXPECT_TRUE(names.count(f.path)) << f.path;
    }
    EXPECT_EQ(walk.entries.size(), p.resource_dirs.size() + p.resources.size());
    EXPECT_EQ(p.resources.size(), 1 + spec.resource_files + demo_asset_count);
    EXPECT_TRUE(names.count("apps_assets/demo_3/grp_2/sub_1/"));

    // The earlier update's files are on the card and its manifest lists them, folders before files.
    for(const DemoFile& f : p.old_resources) {
        EXPECT_EQ(card_file(folder, "/ext/" + f.path), f.data) << f.path;
    }
    const std::vector<std::string> lines = text_lines(card_file(folder, "/ext/Manifest"));
    ASSERT_EQ(lines.size(), 2 + p.old_dirs.size() + spec.old_resource_files + demo_asset_count);
    EXPECT_EQ(lines[0].substr(0, 2), "V:");
    EXPECT_EQ(lines[1].substr(0, 2), "T:");
    EXPECT_EQ(lines[2], "D:apps_assets");
    for(size_t i = 0; i < spec.old_resource_files; i++) {
        const std::string& line = lines[2 + p.old_dirs.size() + i];
        const DemoFile& f = p.old_resources[1 + i];
        // F, a separator, 32 hex digits, ":", the size, ":", the path.
        ASSERT_GT(line.size(), 35u);
        EXPECT_EQ(line.substr(0, 2), "F:");
        EXPECT_EQ(line[34], ':') << line;
        EXPECT_EQ(line.substr(35), std::to_string(f.data.size()) + ":" + f.path);
    }
}

// The lines of a manifest that name `path`: "D:path" for a folder, "F:<hash>:<size>:path" for a file.
size_t manifest_lines_naming(const std::vector<std::string>& lines, const std::string& line_end) {
    size_t n = 0;
    for(const std::string& line : lines) {
        n += line.size() >= line_end.size() &&
             line.compare(line.size() - line_end.size(), line_end.size(), line_end) == 0;
    }
    return n;
}

// The screens load their fonts, images and animations from /ext/apps_assets/shared/: the earlier resources on
// the card and the package's new ones both hold every asset there, byte for byte as the build made it, and
// each manifest names the asset and its folders, so the update replaces them like any other resource.
TEST_F(DemoDeviceTest, BothResourceSetsCarryTheGuiAssetsAtTheirPaths) {
    const DemoPackageSpec spec = small();
    const std::string folder = root + "/device";
    std::string error;
    ASSERT_TRUE(demo_device_create(folder, spec, &error)) << error;
    const std::vector<uint8_t> archive = card_file(folder, "/ext/update/demo/" PACKAGE_RESOURCES);
    const TarWalk walk = tar_walk(archive);
    ASSERT_TRUE(walk.ok) << walk.problem;
    const auto in_archive = [&](const std::string& name) -> std::vector<uint8_t> {
        for(const TarEntryInfo& e : walk.entries) {
            if(e.name == name) {
                const auto data = archive.begin() + (long)e.header_offset + 512;
                return std::vector<uint8_t>(data, data + e.size);
            }
        }
        ADD_FAILURE() << name << " is not in the archive";
        return {};
    };
    const std::vector<std::string> old_manifest = text_lines(card_file(folder, "/ext/Manifest"));
    const std::vector<std::string> new_manifest = text_lines(in_archive("Manifest"));
    for(const std::string dir : {"apps_assets/shared", "apps_assets/shared/fonts",
                                 "apps_assets/shared/images", "apps_assets/shared/animations"}) {
        EXPECT_EQ(manifest_lines_naming(old_manifest, "D:" + dir), 1u) << dir;
        EXPECT_EQ(manifest_lines_naming(new_manifest, "D:" + dir), 1u) << dir;
        EXPECT_EQ(in_archive(dir + "/").size(), 0u) << dir;
    }
    ASSERT_GT(demo_asset_count, 0u);
    for(size_t i = 0; i < demo_asset_count; i++) {
        const std::string path = demo_assets[i].path;
        const std::vector<uint8_t> built(demo_assets[i].data, demo_assets[i].data + demo_assets[i].size);
        EXPECT_EQ(card_file(folder, "/ext/" + path), built) << path;
        EXPECT_EQ(in_archive(path), built) << path;
        const std::string line_end = ":" + std::to_string(built.size()) + ":" + path;
        EXPECT_EQ(manifest_lines_naming(old_manifest, line_end), 1u) << path;
        EXPECT_EQ(manifest_lines_naming(new_manifest, line_end), 1u) << path;
    }
}

TEST_F(DemoDeviceTest, SameSpecSameCardOtherSeedOtherContents) {
    std::string error;
    DemoPackageSpec spec = small();
    ASSERT_TRUE(demo_device_create(root + "/a", spec, &error)) << error;
    ASSERT_TRUE(demo_device_create(root + "/b", spec, &error)) << error;
    EXPECT_TRUE(host_file(root + "/a/card.img") == host_file(root + "/b/card.img"));
    EXPECT_EQ(std::filesystem::directory_iterator(root + "/a")->path().filename(), "card.img");

    spec.seed = 2;
    const DemoPackage other = demo_package_make(spec);
    const DemoPackage first = demo_package_make(small());
    EXPECT_NE(other.firmware, first.firmware);
    EXPECT_NE(other.radio, first.radio);
    EXPECT_NE(other.resources[1].data, first.resources[1].data);
}

TEST_F(DemoDeviceTest, ExistingFolderIsRefusedAndLeftAlone) {
    std::filesystem::create_directories(root + "/mine");
    std::ofstream(root + "/mine/keep") << "x";
    std::string error;
    EXPECT_FALSE(demo_device_create(root + "/mine", small(), &error));
    EXPECT_NE(error.find("exists"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::exists(root + "/mine/keep"));
    EXPECT_FALSE(std::filesystem::exists(root + "/mine/card.img"));
}

TEST_F(DemoDeviceTest, ComponentsOfSizeZeroAreLeftOut) {
    DemoPackageSpec spec = small();
    spec.firmware_bytes = 0;
    spec.coproc_bytes = 0;
    spec.old_resource_files = 0;
    const std::string folder = root + "/device";
    std::string error;
    ASSERT_TRUE(demo_device_create(folder, spec, &error)) << error;
    const std::vector<uint8_t> manifest = card_file(folder, "/ext/update/demo/" PACKAGE_MANIFEST);
    const std::string manifest_text(manifest.begin(), manifest.end());
    EXPECT_EQ(manifest_text.find("updater_dfu"), std::string::npos) << manifest_text;
    EXPECT_EQ(manifest_text.find("updater_sil_fw"), std::string::npos) << manifest_text;
    EXPECT_NE(manifest_text.find("updater_sil_radio_fw"), std::string::npos) << manifest_text;
    EXPECT_FALSE(card_read_file(folder + "/card.img", "/ext/Manifest").has_value());
}

} // namespace
