// Every error text of the update task's table, each reached through updater-sim by a package or a fault
// that causes it: the run ends with the error-screen status and the exact text "<detail>\n#[S-P]".
//
// Three rows cannot be reached by any package or fault, by the way the update is built: "Invalid
// manifest" (the configuration always holds a manifest once it loaded) and "SD cleanup error" / "SD rmdir
// error" (removing the old resources only logs what it cannot remove; a card that fails then fails the
// unpack that follows, with "SD unpack error").

#include "sim_run.h"

#include "card_image.h"
#include "firmware_run.h"
#include "pack_dfuse.h"
#include "pack_package.h"
#include "pack_tar.h"
#include "update_executor/worker/update_task_tables.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

const char* const kUnreachable[] = {"Invalid manifest", "SD cleanup error", "SD rmdir error"};
// Reached only by an image built with a package key, which updater-sim is not: the signed-package suite of
// the update task runs each (test_update_signature).
const char* const kWithPackageKey[] = {"Package signature error", "Package digest error"};

struct ErrorCase {
    const char* name;
    UpdateExecutorTaskStage stage;
    const char* text;
    int percent; // -1: wherever inside the row's range the failure happened
    std::function<void(const std::string& package_dir)> edit_package;
    std::function<void(const std::string& folder)> edit_device;
    std::function<std::string(const std::string& folder)> faults; // the --fault plan
    std::vector<std::string> skip;
    std::function<void(const SimRun& run)> check;
};

void edit_manifest(const std::string& package_dir, const std::function<void(cJSON*)>& edit) {
    const std::string path = package_dir + "/" PACKAGE_MANIFEST;
    const std::vector<uint8_t> bytes = read_host_file(path);
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ASSERT_NE(root, nullptr);
    edit(root);
    char* text = cJSON_Print(root);
    write_host_file(path, std::vector<uint8_t>(text, text + strlen(text)));
    cJSON_free(text);
    cJSON_Delete(root);
}

void set_number(cJSON* root, const char* key, double value) {
    cJSON_ReplaceItemInObject(root, key, cJSON_CreateNumber(value));
}

void remove_component(const std::string& package_dir, const char* name) {
    ASSERT_TRUE(fs::remove(package_dir + "/" + name)) << name;
}

void change_dfu(const std::string& package_dir, const std::function<void(std::vector<uint8_t>&)>& edit) {
    const std::string path = package_dir + "/" PACKAGE_DFU;
    std::vector<uint8_t> dfu = read_host_file(path);
    edit(dfu);
    write_host_file(path, dfu);
}

// Block 1 of the identity area, provisioned for another hardware target.
void provision_target(const std::string& folder, uint8_t target) {
    std::vector<uint8_t> otp(512, 0xFF);
    const uint8_t block1[] = {0x13, 0x37, 1,   1,   0,   0, 0, 0, 2, 0, 0,      0, 0,
                              0,    'D',  'E', 'M', 'O', 0, 0, 0, 0, 1, target, 1, 1};
    std::copy(std::begin(block1), std::end(block1), otp.begin());
    write_host_file(folder + "/otp.bin", otp);
}

void write_card(const std::string& folder, const std::string& file, const std::string& text) {
    ASSERT_TRUE(card_write_file(card_path(folder), file, std::vector<uint8_t>(text.begin(), text.end())));
}

std::string first_dfu_block(const std::string& folder, uint32_t offset_blocks) {
    const auto sector = card_file_first_sector(card_path(folder), "/ext/update/demo/" PACKAGE_DFU);
    EXPECT_TRUE(sector.has_value());
    return "card-read-error=" + std::to_string(sector.value_or(0) + offset_blocks);
}

void expect_attempts(const SimRun& r, const char* label) {
    for(int attempt = 1; attempt <= 3; attempt++) {
        EXPECT_TRUE(r.out.find("Attempt " + std::to_string(attempt) + "/3 for " + label) != std::string::npos)
            << label << " attempt " << attempt;
    }
    EXPECT_NE(r.out.find(std::string(label) + " update failed after all retries"), std::string::npos);
}

const ErrorCase kCases[] = {
    {"HwTarget", UpdateExecutorTaskStageReadManifest, "HW version mismatch", 5, nullptr,
     [](const std::string& f) { provision_target(f, 21); }},
    {"EmptyPointer", UpdateExecutorTaskStageReadManifest, "Manifest pointer error", 15, nullptr,
     [](const std::string& f) { write_card(f, "/ext/.sys_update.txt", ""); }},
    {"PointerWithLineEnd", UpdateExecutorTaskStageReadManifest, "Manifest load error", 25, nullptr,
     [](const std::string& f) { write_card(f, "/ext/.sys_update.txt", "/ext/update/demo/update.json\n"); }},
    {"BrokenManifest", UpdateExecutorTaskStageReadManifest, "Manifest load error", 25,
     [](const std::string& p) {
         write_host_file(p + "/" PACKAGE_MANIFEST, {'{', '"', 'v'});
     }},
    {"ManifestVersion2", UpdateExecutorTaskStageReadManifest, "Manifest load error", 25,
     [](const std::string& p) { edit_manifest(p, [](cJSON* m) { set_number(m, "version", 2); }); }},
    {"ManifestForOtherTarget", UpdateExecutorTaskStageReadManifest, "Manifest load error", 25,
     [](const std::string& p) { edit_manifest(p, [](cJSON* m) { set_number(m, "target", 21); }); }},
    {"StageImageChanged", UpdateExecutorTaskStageReadManifest, "Manifest load error", 25,
     [](const std::string& p) {
         std::vector<uint8_t> stage = read_host_file(p + "/" PACKAGE_STAGE);
         stage[10] ^= 1;
         write_host_file(p + "/" PACKAGE_STAGE, stage);
     }},
    {"NoDfuFile", UpdateExecutorTaskStageReadManifest, "No DFU file", 55,
     [](const std::string& p) { remove_component(p, PACKAGE_DFU); }},
    {"NoCoprocFirmware", UpdateExecutorTaskStageReadManifest, "No 917 FW file", 65,
     [](const std::string& p) { remove_component(p, PACKAGE_COPROC_FW); }},
    {"NoRadioStack", UpdateExecutorTaskStageReadManifest, "No NWP FW file", 75,
     [](const std::string& p) { remove_component(p, PACKAGE_COPROC_NWP); }},
    {"NoResources", UpdateExecutorTaskStageReadManifest, "No Resources file", 90,
     [](const std::string& p) { remove_component(p, PACKAGE_RESOURCES); }},
    // The card fails the DFU file's first block: the CRC pass stops before any progress.
    {"DfuFirstBlockUnreadable", UpdateExecutorTaskStageValidateDFUImage, "Failed to open DFU file", 0,
     nullptr, nullptr, [](const std::string& f) { return first_dfu_block(f, 0); }},
    {"DfuBlockUnreadable", UpdateExecutorTaskStageValidateDFUImage, "DFU file read error", -1, nullptr,
     nullptr, [](const std::string& f) { return first_dfu_block(f, 40); }},
    // The CRC pass reports its end: a wrong CRC is reported at 100, whatever the file's size.
    {"DfuCrc", UpdateExecutorTaskStageValidateDFUImage, "DFU file CRC mismatch", 100,
     [](const std::string& p) { change_dfu(p, [](std::vector<uint8_t>& d) { d[1000] ^= 0x40; }); }},
    {"DfuSuffixIdentity", UpdateExecutorTaskStageValidateDFUImage, "DFU file header error", 101,
     [](const std::string& p) {
         change_dfu(p, [](std::vector<uint8_t>& d) {
             d[d.size() - 12] ^= 0xFF; // idVendor
             dfuse_fix_crc(d);
         });
     }},
    {"DfuElementOffPage", UpdateExecutorTaskStageValidateDFUImage, "DFU file layout error", 102,
     [](const std::string& p) {
         DfuseTarget target;
         target.name = "ST...";
         target.elements.push_back({0x08000100u, std::vector<uint8_t>(3000, 0x5A)});
         write_host_file(p + "/" PACKAGE_DFU, dfuse_build({target}));
     }},
    {"FlashControllerFails", UpdateExecutorTaskStageFlashWrite, "Flash write error", 0, nullptr, nullptr,
     [](const std::string&) { return std::string("flash-error=1-1000000"); }},
    // Operation 1 erases page 0, operation 2 is its first burst.
    {"FlashStoresABitWrong", UpdateExecutorTaskStageFlashValidate, "Flash compare error", 0, nullptr, nullptr,
     [](const std::string&) { return std::string("flash-corrupt=2"); }},
    {"CoprocSilentForTheRadioStack",
     UpdateExecutorTaskStage917RadioWrite,
     "NWP write error",
     -1,
     nullptr,
     nullptr,
     [](const std::string&) { return std::string("coproc-silent=all,coproc-silent-at=kermit"); },
     {},
     [](const SimRun& r) { expect_attempts(r, "917 NWP"); }},
    {"CoprocRefusesTheRadioStack",
     UpdateExecutorTaskStage917RadioInstall,
     "NWP install error",
     -1,
     nullptr,
     nullptr,
     [](const std::string&) { return std::string("coproc-install-fail=all"); },
     {},
     [](const SimRun& r) { expect_attempts(r, "917 NWP"); }},
    // Session 1 takes the radio stack; the firmware's three attempts are sessions 2 to 4.
    {"CoprocSilentForTheFirmware",
     UpdateExecutorTaskStage917Write,
     "917 FW write error",
     -1,
     nullptr,
     nullptr,
     [](const std::string&) { return std::string("coproc-silent=2:3:4,coproc-silent-at=kermit"); },
     {},
     [](const SimRun& r) { expect_attempts(r, "917 FW"); }},
    {"CoprocRefusesTheFirmware",
     UpdateExecutorTaskStage917Install,
     "917 FW install error",
     -1,
     nullptr,
     nullptr,
     [](const std::string&) { return std::string("coproc-install-fail=2:3:4"); },
     {},
     [](const SimRun& r) { expect_attempts(r, "917 FW"); }},
    // The second header's checksum no longer matches: the archive is refused before anything is removed.
    {"ResourcesArchiveBroken",
     UpdateExecutorTaskStageResourcesFileUnpack,
     "SD unpack error",
     0,
     [](const std::string& p) {
         const std::string path = p + "/" PACKAGE_RESOURCES;
         std::vector<uint8_t> tar = read_host_file(path);
         const TarWalk walk = tar_walk(tar);
         ASSERT_TRUE(walk.ok && walk.entries.size() > 2) << walk.problem;
         tar[walk.entries[1].header_offset] ^= 1; // a letter of its name
         write_host_file(path, tar);
     },
     nullptr,
     nullptr,
     {},
     [](const SimRun& r) { EXPECT_NE(r.out.find("Resources archive"), std::string::npos); }},
};

class SystemErrorTest : public testing::TestWithParam<ErrorCase> {
  protected:
    void SetUp() override {
        root = make_temp_folder("system-errors");
    }
    void TearDown() override {
        remove_folder(root);
    }
    std::string root;
};

TEST_P(SystemErrorTest, EndsOnTheErrorScreenWithItsText) {
    const ErrorCase& c = GetParam();
    const std::string folder = root + "/device";
    make_device(folder, small_spec(), c.edit_package, c.skip);
    if(c.edit_device) {
        c.edit_device(folder);
    }
    std::vector<std::string> args = {"--device", folder};
    if(c.faults) {
        args.push_back("--fault");
        args.push_back(c.faults(folder));
    }
    const SimRun r = sim_run(args);
    ASSERT_EQ(r.status, SimExitErrorScreen) << r.describe();
    // The last report's text, as updater-sim prints it after the run.
    const std::string marker = "updater-sim: the run ended: the update failed: ";
    const size_t at = r.err.rfind(marker);
    ASSERT_NE(at, std::string::npos) << r.describe();
    const std::string text = r.err.substr(at + marker.size(), r.err.size() - at - marker.size() - 1);
    const std::string head = std::string(c.text) + "\n#[" + std::to_string((int)c.stage) + "-";
    if(c.percent >= 0) {
        const int percent = c.percent;
        EXPECT_EQ(text, head + std::to_string(percent) + "]") << r.describe();
    } else {
        ASSERT_EQ(text.rfind(head, 0), 0u) << text << "\n" << r.describe();
        const int percent = atoi(text.c_str() + head.size());
        EXPECT_EQ(text, head + std::to_string(percent) + "]");
        EXPECT_STREQ(update_task_get_error_message(c.stage, (uint8_t)percent), c.text) << percent;
    }
    // The progress lines show the same text.
    EXPECT_NE(r.err.find("Error: " + text + "\n"), std::string::npos) << r.err;
    // The run ended on the failure screen: the last screen the panels showed is the failure scene's.
    std::vector<std::string> screens;
    for(const auto& entry : std::filesystem::directory_iterator(folder + "/screens")) {
        if(entry.path().extension() == ".png") {
            screens.push_back(entry.path().filename().string());
        }
    }
    std::sort(screens.begin(), screens.end());
    ASSERT_FALSE(screens.empty()) << r.describe();
    EXPECT_NE(screens.back().find("-failure"), std::string::npos) << screens.back();
    // Nothing is written back after a failure: the session file stays for the next attempt.
    EXPECT_TRUE(card_read_file(card_path(folder), "/ext/.update_session.json").has_value());
    if(c.check) {
        c.check(r);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, SystemErrorTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ErrorCase>& info) {
                             return std::string(info.param.name);
                         });

// An empty co-processor image passes the upload and is refused by the install: the package check says
// what the device shows at the end of that run.
TEST(SystemEmptyCoprocImage, VerifySaysWhatTheDeviceShows) {
    const struct {
        const char* image;
        const char* text;
    } cases[] = {{PACKAGE_COPROC_NWP, "NWP install error\n#[6-0]"},
                 {PACKAGE_COPROC_FW, "917 FW install error\n#[8-0]"}};
    const std::string root = make_temp_folder("system-empty-image");
    for(const auto& c : cases) {
        const std::string folder = root + "/" + c.image;
        PackageVerdict verdict;
        make_device(folder, small_spec(), [&](const std::string& p) {
            write_host_file(p + "/" + c.image, {});
            PackageVerify v;
            v.manifest_path = p;
            verdict = package_verify(v);
        });
        const SimRun r = sim_run({"--device", folder});
        EXPECT_EQ(r.status, SimExitErrorScreen) << c.image << "\n" << r.describe();
        EXPECT_NE(r.err.find(std::string("the update failed: ") + c.text + "\n"), std::string::npos)
            << c.image << "\n"
            << r.describe();
        EXPECT_FALSE(verdict.ok) << c.image;
        EXPECT_EQ(verdict.text, c.text) << c.image;
    }
    remove_folder(root);
}

// Every text of the table is one of the cases above, or one that no package or fault can reach.
TEST(SystemErrorTable, EveryTextHasACase) {
    for(size_t i = 0; i < update_task_error_detail_count; i++) {
        const UpdateTaskErrorDetail& row = update_task_error_detail[i];
        bool covered = false;
        for(const ErrorCase& c : kCases) {
            covered = covered || (c.stage == row.stage && strcmp(c.text, row.descr) == 0);
        }
        for(const char* text : kUnreachable) {
            covered = covered || strcmp(text, row.descr) == 0;
        }
        for(const char* text : kWithPackageKey) {
            covered = covered || strcmp(text, row.descr) == 0;
        }
        EXPECT_TRUE(covered) << row.descr;
    }
}

} // namespace
