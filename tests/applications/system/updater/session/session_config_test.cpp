// The update session file on a simulated card: defaults, what is written back and when, and the files
// that cannot be used (broken, not an object, far larger than the heap).

#include "applications/services/storage/storage_test.h"
#include "lib/toolbox/device_run.h"

#include "session_config.h"
#include "toolbox/json_helper.h"

#include <cjson/cJSON.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Loading and deleting the session file are checked from two sides: what the calls return inside a
// firmware run, and what is left on the card image once that run has ended. A typical test puts a
// file on the card, calls load() and compares the four flags and the result, then reads the file
// back from the image. The card keeps its content between the runs of one test, so a later run
// sees what an earlier one wrote.
const char* const kPath = "/ext/.update_session.json";
// Same order as the fields of Flags: the tests pair kKeys[3] with the resources flag, so
// reordering one means reordering the other.
const char* const kKeys[] = {"do_update_u5_firmware", "do_update_917_firmware", "do_update_917_radio_stack",
                             "do_update_resources"};

std::vector<uint8_t> bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The booleans of a JSON object text, and the other keys' printed values; nullopt when it is no object.
std::optional<std::map<std::string, std::string>> members(const std::vector<uint8_t>& text) {
    // The length is passed because the vector has no terminating zero. Broken text gives a null
    // root, which cJSON_IsObject answers with false and cJSON_Delete accepts.
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(text.data()), text.size());
    if(!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return std::nullopt;
    }
    std::map<std::string, std::string> out;
    for(cJSON* item = root->child; item; item = item->next) {
        char* printed = cJSON_PrintUnformatted(item);
        // A map keeps one value per name, so of a duplicated key only the last survives here; a
        // test for duplicates has to look at the raw text.
        out[item->string] = printed;
        // The printed text belongs to the caller; the map holds its own copy by now.
        free(printed);
    }
    cJSON_Delete(root);
    return out;
}

// Initialised by position throughout, in the order load() writes and reads the values.
struct Flags {
    bool u5, fw, radio, resources;
    bool operator==(const Flags&) const = default;
};

class SessionConfigTest : public StorageTest {
  protected:
    void SetUp() override {
        // GoogleTest calls only the most derived SetUp, so the base class has to be set up
        // explicitly, here before the card is made.
        StorageTest::SetUp();
        make_card();
    }
    // Loads the session in a run; the flags and the load's result.
    std::pair<Flags, bool> load(FirmwareRun* out = nullptr) {
        Flags flags{false, false, false, false};
        bool result = false;
        // The run is a child process: the values come back through a file of the host.
        FirmwareRun r = run([&](Storage*) {
            // Starts all false, so any true that comes back was set by the load itself, the
            // defaults included.
            UpdaterSessionConfig config = {false, false, false, false};
            const bool ok = updater_session_config_load(&config);
            FILE* note = fopen((folder + "/session.out").c_str(), "w");
            fprintf(note, "%d %d %d %d %d", config.do_update_u5_firmware, config.do_update_917_firmware,
                    config.do_update_917_radio_stack, config.do_update_resources, ok);
            fclose(note);
        });
        // Zeros make a missing or short note come out as all flags false and a failed load,
        // besides the failed expectation.
        int v[5] = {};
        FILE* note = fopen((folder + "/session.out").c_str(), "r");
        EXPECT_NE(note, nullptr) << r.console;
        if(note) {
            EXPECT_EQ(fscanf(note, "%d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4]), 5);
            fclose(note);
        }
        flags = {v[0] != 0, v[1] != 0, v[2] != 0, v[3] != 0};
        result = v[4] != 0;
        if(out) {
            *out = r;
        }
        return {flags, result};
    }
};

TEST_F(SessionConfigTest, WhatTheFileHoldsAndWhatIsWrittenBack) {
    const std::map<std::string, std::string> all_true = {
        {kKeys[0], "true"}, {kKeys[1], "true"}, {kKeys[2], "true"}, {kKeys[3], "true"}};
    struct Case {
        std::string name;
        std::optional<std::string> content; // nullopt: no file
        Flags flags;
        std::map<std::string, std::string> written; // the file's members afterwards
    };
    // Each case lacks at least one usable key, so each must end in a rewrite. The number 0 is
    // replaced by true, not converted to false. A key in other letter case counts as the flag and
    // keeps its spelling, with no lower-case twin added.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, {true, true, true, true}, all_true},
        {"empty file", "", {true, true, true, true}, all_true},
        {"resources off",
         R"({"do_update_resources": false})",
         {true, true, true, false},
         {{kKeys[0], "true"}, {kKeys[1], "true"}, {kKeys[2], "true"}, {kKeys[3], "false"}}},
        {"a number is not a boolean",
         R"({"do_update_u5_firmware": 0, "do_update_917_firmware": false})",
         {true, false, true, true},
         {{kKeys[0], "true"}, {kKeys[1], "false"}, {kKeys[2], "true"}, {kKeys[3], "true"}}},
        {"broken JSON", R"({"do_update_resources": fal)", {true, true, true, true}, all_true},
        {"not an object", R"([false, false])", {true, true, true, true}, all_true},
        {"other letter case and other keys",
         R"({"DO_UPDATE_917_RADIO_STACK": false, "note": "kept", "n": [1, 2]})",
         {true, true, false, true},
         {{kKeys[0], "true"},
          {kKeys[1], "true"},
          {"DO_UPDATE_917_RADIO_STACK", "false"},
          {kKeys[3], "true"},
          {"note", "\"kept\""},
          {"n", "[1,2]"}}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run([&](Storage* storage) {
            // Clears what the previous case wrote back; otherwise a case without content would
            // load that file.
            storage_common_remove(storage, kPath);
            if(c.content) {
                write_all(storage, kPath, bytes(*c.content));
            }
        });
        const auto [flags, ok] = load();
        EXPECT_TRUE(flags == c.flags);
        EXPECT_TRUE(ok);
        const auto written = card_read_file(image, kPath);
        ASSERT_TRUE(written.has_value()) << "the file exists afterwards";
        EXPECT_EQ(members(*written), c.written) << std::string(written->begin(), written->end());
        // A line break followed by a tab appears only in indented output; none of the inputs
        // contains one.
        EXPECT_NE(std::string(written->begin(), written->end()).find("\n\t"), std::string::npos)
            << "written in the indented form";
    }
}

TEST_F(SessionConfigTest, ADuplicatedKeyIsRewrittenOnce) {
    // The first member of a name is the one read: a number, so the flag defaults to true. The rewritten
    // file must say true too, with no second member left that a later read would find first.
    put(kPath, bytes(R"({"do_update_resources": 1, "do_update_resources": false})"));
    const auto [flags, ok] = load();
    EXPECT_TRUE(ok);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_TRUE((flags == Flags{true, true, true, true}));
    const auto written = card_read_file(image, kPath);
    ASSERT_TRUE(written.has_value());
    const std::string text(written->begin(), written->end());
    // The first and last occurrence coincide only when the name stands in the text once.
    EXPECT_EQ(text.find("do_update_resources"), text.rfind("do_update_resources")) << text;
    EXPECT_EQ(members(*written)->at(kKeys[3]), "true") << text;
    // And the next load reads what this one used.
    const auto [again, ok_again] = load();
    EXPECT_TRUE((again == Flags{true, true, true, true}));
}

TEST_F(SessionConfigTest, ACompleteFileIsNotRewritten) {
    const std::string compact =
        R"({"do_update_u5_firmware":false,"do_update_917_firmware":true,"do_update_917_radio_stack":false,"do_update_resources":true})";
    put(kPath, bytes(compact));
    const auto [flags, ok] = load();
    EXPECT_TRUE(ok);
    EXPECT_TRUE((flags == Flags{false, true, false, true}));
    // The input has no whitespace, so even a rewrite with the same values would show up as
    // different bytes.
    EXPECT_EQ(card_read_file(image, kPath), bytes(compact));
}

TEST_F(SessionConfigTest, AFileFarLargerThanTheHeapIsNotReadNorRewritten) {
    // 3 MB of valid JSON: reading it whole would take more than the 2 MB heap.
    std::string huge = R"({"do_update_resources": false, "pad": ")" + std::string(3 << 20, 'x') + "\"}";
    put(kPath, bytes(huge));
    FirmwareRun result;
    const auto [flags, ok] = load(&result);
    EXPECT_FALSE(ok);
    // The file says false for resources, yet the flag is true: the defaults are filled in even
    // when the load reports failure. Broken JSON differs, as there the load succeeds and replaces
    // the file.
    EXPECT_TRUE((flags == Flags{true, true, true, true}));
    EXPECT_FALSE(result.crashed) << result.console;
    EXPECT_TRUE(has_log_line(result.console, 'E', "JsonHelper",
                             "/ext/.update_session.json holds " + std::to_string(huge.size()) +
                                 " bytes, more than 10240"))
        << result.console;
    EXPECT_EQ(card_read_file(image, kPath)->size(), huge.size()) << "left as it is";
}

TEST_F(SessionConfigTest, DeleteRemovesTheFileAndAMissingOneCountsAsDeleted) {
    put(kPath, bytes("{}"));
    run([](Storage* storage) {
        EXPECT_TRUE(updater_session_config_delete());
        EXPECT_EQ(storage_common_stat(storage, kPath, nullptr), FSE_NOT_EXIST);
        // The file is already gone here, and the call still reports success.
        EXPECT_TRUE(updater_session_config_delete());
    });
}

TEST_F(SessionConfigTest, JsonConfigReadsWithoutDefaultAndMisuse) {
    put("/ext/c.json", bytes(R"({"a": true, "b": 3})"));
    run([](Storage*) {
        JsonConfig* json = json_config_alloc();
        ASSERT_EQ(json_config_open(json, "/ext/c.json"), JsonConfigStatusOk);
        bool value = false;
        // The name matches whatever its letter case, and value started as false, so the true must
        // come from the file.
        EXPECT_EQ(json_config_read_bool(json, "A", &value, nullptr), JsonConfigStatusOk);
        EXPECT_TRUE(value);
        value = true;
        // A member of the wrong type gets the same status as an absent one. With no default given,
        // nothing is added to the object either.
        EXPECT_EQ(json_config_read_bool(json, "b", &value, nullptr), JsonConfigStatusMissing);
        EXPECT_TRUE(value) << "untouched without a default";
        EXPECT_EQ(json_config_read_bool(json, "c", &value, nullptr), JsonConfigStatusMissing);
        EXPECT_EQ(json_config_free(json), JsonConfigStatusOk) << "nothing to write";
    });
    EXPECT_EQ(card_read_file(image, "/ext/c.json"), bytes(R"({"a": true, "b": 3})"));
    // Opening a second time on the same object, without freeing it in between, must stop the
    // firmware rather than return a status.
    FirmwareRun twice = run_to_crash([](Storage*) {
        JsonConfig* json = json_config_alloc();
        json_config_open(json, "/ext/c.json");
        json_config_open(json, "/ext/c.json");
    });
    EXPECT_TRUE(twice.crashed) << twice.console;
}

} // namespace
