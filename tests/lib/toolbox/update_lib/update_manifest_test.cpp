// The update manifest parsed from memory, on the device: conversions, defaults, letter case, prefixes.

#include "lib/toolbox/device_run.h"

#include "toolbox/update_lib/update_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string path(const UpdateManifest* m, UpdateManifestPath field) {
    return zeli_string_get_cstr(updater_manifest_get_path(m, field));
}

struct Expected {
    uint32_t version = 0;
    uint8_t target = 0;
    uint32_t crc = 0;
    uint32_t flags = 0;
    std::vector<std::string> paths = {"", "", "", "", ""};
    std::string name;
};

void expect_fields(const UpdateManifest* m, const Expected& e, const std::string& what) {
    EXPECT_EQ(updater_manifest_get_version(m), e.version) << what;
    EXPECT_EQ(updater_manifest_get_target(m), e.target) << what;
    EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m), e.crc) << what;
    EXPECT_EQ(m->security_flags, e.flags) << what;
    for(int f = 0; f < 5; f++) {
        EXPECT_EQ(path(m, static_cast<UpdateManifestPath>(f)), e.paths[f]) << what << " path " << f;
    }
    EXPECT_EQ(std::string(zeli_string_get_cstr(m->update_name)), e.name) << what;
}

TEST(UpdateManifest, ConvertsEachKeyAndDefaultsTheRest) {
    const std::string console = run_on_device([] {
        struct Case {
            std::string json;
            Expected expected;
        };
        const std::vector<Case> cases = {
            {"{}", {}},
            {R"({"version": 1, "target": 7, "updater_stage_crc32": 305419896, "security_flags": 3,
                "updater_stage": "stage.bin", "updater_resources": "res.tar", "updater_sil_fw": "fw.rps",
                "updater_sil_radio_fw": "ta.rps", "updater_dfu": "u5.dfu", "update_name": "Spring", "other": [1]})",
             {1, 7, 305419896, 3, {"stage.bin", "res.tar", "fw.rps", "ta.rps", "u5.dfu"}, "Spring"}},
            {R"({"target": 278})", {.target = 22}},
            {R"({"target": -1})", {.target = 255}},
            {R"({"target": 1e12})", {.target = 255}}, // held at the signed 32-bit limit first
            {R"({"version": 1.9})", {.version = 1}},
            {R"({"version": -3})", {}},
            {R"({"version": 1e10})", {.version = 4294967295u}},
            {R"({"updater_stage_crc32": 4294967295})", {.crc = 4294967295u}},
            {R"({"Updater_DFU": "x.dfu", "VERSION": 1})", {.version = 1, .paths = {"", "", "", "", "x.dfu"}}},
            // Wrong types give the defaults.
            {R"({"version": "1", "target": true, "updater_stage": 5, "updater_dfu": null, "update_name": {}})",
             {}},
            {"[1, 2]", {}},
        };
        for(const Case& c : cases) {
            UpdateManifest* m = updater_manifest_alloc();
            // Start from a filled record: every field is overwritten.
            const std::string full = cases[1].json;
            ASSERT_TRUE(updater_manifest_init_from_memory(m, full.data(), full.size()));
            ASSERT_TRUE(updater_manifest_init_from_memory(m, c.json.data(), c.json.size())) << c.json;
            expect_fields(m, c.expected, c.json);
            updater_manifest_free(m);
        }
    });
    EXPECT_TRUE(
        has_log_line(console, 'W', "UpdateManifest", "Key \"version\" has the wrong type, using the default"))
        << console;
    EXPECT_TRUE(has_log_line(console, 'W', "UpdateManifest", "Manifest is not a JSON object")) << console;
}

TEST(UpdateManifest, MalformedTextLeavesTheRecordUnchanged) {
    const std::string console = run_on_device([] {
        UpdateManifest* m = updater_manifest_alloc();
        const std::string good = R"({"version": 1, "target": 4, "updater_stage": "s.bin"})";
        ASSERT_TRUE(updater_manifest_init_from_memory(m, good.data(), good.size()));
        for(const std::string bad :
            {"{", "{\"version\": 1,}", "not json", "{\"a\": 1} {", "\"unterminated"}) {
            EXPECT_FALSE(updater_manifest_init_from_memory(m, bad.data(), bad.size())) << bad;
            expect_fields(m, {.version = 1, .target = 4, .paths = {"s.bin", "", "", "", ""}}, bad);
        }
        // Exactly json_size bytes are parsed: no terminator needed, and what follows is not read.
        const char unterminated[] = {'{', '"', 'v', 'e', 'r', 's', 'i', 'o',
                                     'n', '"', ':', '2', '}', 'X', 'Y'};
        ASSERT_TRUE(updater_manifest_init_from_memory(m, unterminated, 13));
        EXPECT_EQ(updater_manifest_get_version(m), 2u);
        EXPECT_FALSE(updater_manifest_init_from_memory(m, unterminated, 12));
        updater_manifest_free(m);
        updater_manifest_free(nullptr);
    });
    EXPECT_TRUE(has_log_line(console, 'E', "UpdateManifest", "Manifest is not valid JSON (at byte 9 of 10)"))
        << console;
}

TEST(UpdateManifest, PrefixPathsMakesNonEmptyPathsAbsolute) {
    run_on_device([] {
        UpdateManifest* m = updater_manifest_alloc();
        const std::string json =
            R"({"updater_stage": "s.bin", "updater_dfu": "/fw.dfu ", "updater_sil_fw": "",
            "updater_resources": " res/r.tar\n", "update_name": "n/a"})";
        ASSERT_TRUE(updater_manifest_init_from_memory(m, json.data(), json.size()));
        updater_manifest_prefix_paths(m, "/ext/update/pkg/");
        expect_fields(m,
                      {.paths = {"/ext/update/pkg/s.bin", "/ext/update/pkg/res/r.tar", "", "",
                                 "/ext/update/pkg/fw.dfu"},
                       .name = "n/a"},
                      "prefixed");
        EXPECT_EQ(updater_manifest_get_path(m, static_cast<UpdateManifestPath>(5)), nullptr);
        updater_manifest_free(m);
    });
    expect_crash([] {
        UpdateManifest* m = updater_manifest_alloc();
        updater_manifest_init_from_memory(m, "{}", 0);
    });
    expect_crash([] { updater_manifest_get_version(nullptr); });
}

} // namespace
