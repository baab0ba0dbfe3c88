// The pointer file, the manifest read from the card and the package validation, on a simulated card.

#include "applications/services/storage/storage_test.h"
#include "test_data.h"
#include "lib/toolbox/device_run.h"

#include "toolbox/update_lib/update_config.h"
#include "zeli_hal_version.h"

#include <zlib.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Matches errors only; messages of other levels are looked up with has_log_line directly.
bool updater_log(const FirmwareRun& run, const std::string& message) {
    return has_log_line(run.console, 'E', "Updater", message);
}

// gtest makes a new fixture for every test, so each one starts with a newly made card, which put
// and run then use.
class UpdateConfigTest : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        make_card();
    }
};

TEST_F(UpdateConfigTest, PointerFileIsTakenAsItIs) {
    struct Case {
        std::optional<std::string> content; // nullopt: no pointer file
        bool result;
        std::string path;
        std::string log;
    };
    // 300 characters, 45 more than the 255 that are expected back. The longer path is cut without
    // an error.
    const std::string long_path = "/ext/" + std::string(295, 'p');
    // An empty file is a failure although the storage reports OK, since 0 bytes were read. A line
    // feed at the end stays part of the path; the load test below shows what comes of that.
    const std::vector<Case> cases = {
        {std::nullopt, false, "", "Ptr open failed: /ext/.sys_update.txt, Err: file/dir not exist"},
        {"", false, "", "Ptr read failed: OK, Bytes: 0"},
        {"/ext/update/pkg/m.json", true, "/ext/update/pkg/m.json", ""},
        {"/ext/update/pkg/m.json\n", true, "/ext/update/pkg/m.json\n", ""},
        {long_path, true, long_path.substr(0, 255), ""},
    };
    for(const Case& c : cases) {
        // Cut to 40 characters so that the long path does not fill the failure message.
        SCOPED_TRACE(c.content.value_or("(none)").substr(0, 40));
        if(c.content) {
            put("/ext/.sys_update.txt", bytes(*c.content));
        }
        FirmwareRun result = run(
            [&](Storage* storage) {
                // Starts with other text so that the failing cases show the path being emptied and
                // not merely left alone.
                ZeliString* path = zeli_string_alloc_set_str("stale");
                EXPECT_EQ(update_config_read_pointer_file(storage, path), c.result);
                EXPECT_EQ(std::string(zeli_string_get_cstr(path)), c.path);
                zeli_string_free(path);
                // The file is closed again.
                if(c.content) {
                    // Removing the file also clears the way for the next case, which then writes
                    // its own.
                    EXPECT_EQ(storage_common_remove(storage, "/ext/.sys_update.txt"), FSE_OK);
                }
            },
            {.debug = true});
        // The failure messages are errors, while the path read is logged at level D, hence the
        // debug option of the run.
        if(!c.log.empty()) {
            EXPECT_TRUE(updater_log(result, c.log)) << result.console;
        } else {
            EXPECT_TRUE(has_log_line(result.console, 'D', "Updater", "Update path read: '" + c.path + "'"))
                << result.console;
        }
    }
}

// zlib's CRC-32 with a start value of 0, computed independently of the code under test.
uint32_t crc_of(const std::vector<uint8_t>& data) {
    return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

TEST_F(UpdateConfigTest, LoadValidatesInOrderAndTheFirstFailureDecides) {
    // 70000 bytes are more than a 16-bit length can express, so the CRC has to be built up
    // correctly over a large file.
    const std::vector<uint8_t> stage = test_pattern(70000, 5);
    const uint32_t crc = crc_of(stage);
    struct Case {
        std::string name;
        std::optional<std::string> manifest; // {T} stands for the device's target, {C} for the stage's CRC
        bool stage_file;
        UpdateConfigValidation expected;
        std::string log;   // {D} stands for the case's folder
        size_t pad_to = 0; // spaces appended up to this size
    };
    // The placeholders stand without quotes, so that the filled-in values are JSON numbers.
    const std::string good =
        R"({"version": 1, "target": {T}, "updater_stage": "s.bin", "updater_stage_crc32": {C}})";
    // The cases with two faults fix the order: version 2 with a wrong target is reported as a
    // version error, and a wrong target without a stage file as a target error. A version given as
    // text counts as 0. The two padded manifests mark the size limit: 10240 bytes load, 10241 do
    // not, and since trailing spaces are valid JSON the size alone makes the difference.
    const std::vector<Case> cases = {
        {"ok", good, true, UpdateConfigValidationOK, ""},
        {"no manifest", std::nullopt, true, UpdateConfigValidationManifestPathInvalid,
         "Failed to open manifest '{D}/m.json'"},
        {"empty manifest", "", true, UpdateConfigValidationManifestInvalid,
         "Failed to read manifest '{D}/m.json'"},
        {"manifest of 10241 bytes", good, true, UpdateConfigValidationManifestInvalid,
         "Failed to read manifest '{D}/m.json'", 10241},
        {"manifest of 10240 bytes", good, true, UpdateConfigValidationOK, "", 10240},
        {"malformed", "{\"version\": 1,", true, UpdateConfigValidationManifestInvalid,
         "Failed to read manifest '{D}/m.json'"},
        {"version 2 and a wrong target", R"({"version": 2, "target": 250, "updater_stage": "s.bin"})", true,
         UpdateConfigValidationOutdatedManifestVersion, "Manifest version mismatch: expected 1, got 2"},
        {"version as text", R"({"version": "1", "target": {T}, "updater_stage": "s.bin"})", true,
         UpdateConfigValidationOutdatedManifestVersion, "Manifest version mismatch: expected 1, got 0"},
        {"wrong target, no stage file", R"({"version": 1, "target": 250, "updater_stage": "s.bin"})", false,
         UpdateConfigValidationTargetMismatch, "Target mismatch: manifest for '250', device is '{T}'"},
        {"no stage path", R"({"version": 1, "target": {T}})", true, UpdateConfigValidationStageMissing,
         "Stage path is empty in manifest"},
        {"stage path of another type", R"({"version": 1, "target": {T}, "updater_stage": 5})", true,
         UpdateConfigValidationStageMissing, "Stage path is empty in manifest"},
        {"stage file missing", good, false, UpdateConfigValidationStageMissing,
         "Failed to open stage file {D}/s.bin"},
        {"wrong CRC", R"({"version": 1, "target": {T}, "updater_stage": "s.bin", "updater_stage_crc32": 1})",
         true, UpdateConfigValidationStageIntegrityError,
         "Stage {D}/s.bin CRC mismatch: expected 00000001, got {X}"},
    };
    // Eight upper-case digits with leading zeros, the form in which the mismatch message prints
    // both CRCs.
    char crc_hex[16];
    snprintf(crc_hex, sizeof(crc_hex), "%08X", crc);
    // Used twice: in the run to write the manifests, and after it to build the expected log lines.
    auto fill = [&](std::string s, uint8_t target, const std::string& folder) {
        for(const auto& [key, value] :
            std::vector<std::pair<std::string, std::string>>{{"{T}", std::to_string(target)},
                                                             {"{C}", std::to_string(crc)},
                                                             {"{D}", folder},
                                                             {"{X}", crc_hex}}) {
            // The search starts over after each replacement, so it ends only because no value
            // contains its own key. The braces of the JSON text do not match, as a key needs its
            // letter and closing brace too.
            for(size_t at = s.find(key); at != std::string::npos; at = s.find(key)) {
                s.replace(at, key.size(), value);
            }
        }
        return s;
    };
    // The case's index names its folder, here, in the run and in the log check alike, so the three
    // have to count in the same way.
    for(size_t i = 0; i < cases.size(); i++) {
        if(cases[i].stage_file) {
            put("/ext/upd/" + std::to_string(i) + "/s.bin", stage);
        }
    }
    FirmwareRun result = run([&](Storage* storage) {
        // The manifests are written during the run because the target they have to name is asked
        // from the device there.
        const uint8_t target = zeli_hal_version_get_hw_target();
        for(size_t i = 0; i < cases.size(); i++) {
            const Case& c = cases[i];
            const std::string folder = "/ext/upd/" + std::to_string(i);
            const std::string manifest_path = folder + "/m.json";
            if(c.manifest) {
                // Cases without a stage file have no folder yet, since only put made one for the
                // others.
                storage_simply_mkpath(storage, folder.c_str());
                std::string text = fill(*c.manifest, target, folder);
                // The larger of the two sizes is taken, so that a pad_to of 0 leaves the text as
                // it is instead of cutting it.
                text.resize(std::max(text.size(), c.pad_to), ' ');
                ASSERT_TRUE(write_all(storage, manifest_path.c_str(), bytes(text)));
            }
            // A new config for each case, so that nothing loaded by one case can help the next to
            // pass.
            UpdateConfig* config = update_config_alloc();
            EXPECT_EQ(update_config_load(config, manifest_path.c_str()), c.expected) << c.name;
            if(c.expected == UpdateConfigValidationOK) {
                // The manifest names only "s.bin"; the path that comes back is joined to the
                // manifest's own folder. It is read before the config is freed.
                const UpdateManifest* m = update_config_get_manifest(config);
                EXPECT_EQ(
                    std::string(zeli_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathStage))),
                    folder + "/s.bin");
                EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m), crc);
            }
            update_config_free(config);
        }
        // A path read from a pointer file that ends in a line feed does not open.
        UpdateConfig* config = update_config_alloc();
        EXPECT_EQ(update_config_load(config, "/ext/upd/0/m.json\n"),
                  UpdateConfigValidationManifestPathInvalid);
        update_config_free(config);
        // Counted after every config is freed: a load that kept the storage record open on any of
        // its ways out, failing ones included, would raise the number.
        EXPECT_EQ(zeli_record_get_holders_count(RECORD_STORAGE), 1u) << "only the test holds the record";
    });
    // The marker matches the device's number and not the manifest's 250, which stands earlier in
    // the line, and stoi stops at the closing quote. If the line is missing the target becomes 0,
    // and the log check for the mismatch case fails below.
    const uint8_t target = [&] {
        // The device's target as the run logged it in the target mismatch line.
        const std::string marker = "device is '";
        const size_t at = result.console.find(marker);
        return at == std::string::npos
                   ? 0
                   : static_cast<uint8_t>(std::stoi(result.console.substr(at + marker.size())));
    }();
    // Successful cases have no expected line and are passed over.
    for(size_t i = 0; i < cases.size(); i++) {
        if(!cases[i].log.empty()) {
            const std::string line = fill(cases[i].log, target, "/ext/upd/" + std::to_string(i));
            EXPECT_TRUE(updater_log(result, line)) << cases[i].name << ": " << line << "\n" << result.console;
        }
    }
    EXPECT_TRUE(has_log_line(result.console, 'I', "Updater", "Updater stage from manifest: /ext/upd/0/s.bin"))
        << result.console;
    // The path is logged with its line feed, so the message runs over two lines of the console.
    EXPECT_TRUE(updater_log(result, "Failed to open manifest '/ext/upd/0/m.json\n'")) << result.console;
}

} // namespace
