// The check of a whole archive before its extraction: it judges every entry by the extraction's own
// rules, writes nothing, hands the paths entries would be written to to the caller's check, and agrees
// with the extraction on every archive of the table. And the extraction's bounded open of a file that is
// held open.

#include "applications/services/storage/storage_test.h"
#include "lib/toolbox/device_run.h"
#include "lib/toolbox/tar/tar_builder.h"

#include "toolbox/tar/tar_archive.h"

#include <string>
#include <vector>

namespace {

using tar_builder::Entry;

std::vector<uint8_t> text_bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

struct Seen {
    std::vector<std::string> paths; // "d " or "f " and the path
    const char* refuse = nullptr;   // a path the caller refuses
};

bool record_path(const char* path, bool is_directory, void* context) {
    Seen* seen = static_cast<Seen*>(context);
    seen->paths.push_back(std::string(is_directory ? "d " : "f ") + path);
    return !(seen->refuse && strcmp(path, seen->refuse) == 0);
}

// Checks, then (on a second archive object) extracts `archive_path` into /ext/out.
struct Outcome {
    bool checked = false;
    uint32_t entries = 0;
    bool extracted = false;
};

Outcome check_then_unpack(Storage* storage, const char* archive_path, Seen* seen, bool extract) {
    Outcome o;
    TarArchive* archive = tar_archive_alloc(storage);
    if(tar_archive_open(archive, archive_path, TarOpenModeRead)) {
        o.checked = tar_archive_check(archive, "/ext/out", nullptr, record_path, seen, &o.entries);
        if(extract) {
            o.extracted = tar_archive_unpack_to(archive, "/ext/out", nullptr);
        }
    }
    tar_archive_free(archive);
    return o;
}

class TarCheckTest : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        make_card();
    }
};

} // namespace

TEST_F(TarCheckTest, RefusesWhatTheExtractionRefusesAndWritesNothing) {
    const std::string long_name = std::string(120, 'L') + ".txt";
    struct Case {
        Entry entry;
        bool refused;
    };
    const std::vector<Case> cases = {
        {{.name = "../x", .data = "x"}, true},
        {{.name = "a/../../x", .data = "x"}, true},
        {{.name = "/x", .data = "x"}, true},
        {{.name = ".. /x", .data = "x"}, true},
        {{.name = "a\\x", .data = "x"}, true},
        {{.name = "c:x", .data = "x"}, true},
        {{.name = "a/..", .type = '5'}, true},
        {{.name = "PaxHeaders/x", .data = "20 comment=abcdefgh\n", .type = 'x'}, true},
        {{.name = "pax_global_header", .data = "20 comment=abcdefgh\n", .type = 'g'}, true},
        {{.name = "././@LongLink", .data = long_name, .type = 'L', .gnu = true}, true},
        {{.name = "././@LongLink", .data = long_name, .type = 'K', .gnu = true}, true},
        // Passed over by both: a link may point anywhere, it is never written.
        {{.name = "soft", .type = '2', .linkname = "../../x"}, false},
        {{.name = "../hard", .type = '1', .linkname = "x"}, false},
        {{.name = "fifo", .type = '6'}, false},
        {{.name = "a..b/c..d", .data = "x"}, false},
        {{.name = "./", .type = '5'}, false},
    };
    for(size_t i = 0; i < cases.size(); i++) {
        put("/ext/c" + std::to_string(i) + ".tar",
            tar_builder::archive({{.name = "first"}, cases[i].entry, {.name = "last"}}));
    }
    // The run is a device of its own: everything is asserted inside it.
    run([&](Storage* storage) {
        for(size_t i = 0; i < cases.size(); i++) {
            SCOPED_TRACE(cases[i].entry.name);
            const std::string path = "/ext/c" + std::to_string(i) + ".tar";
            Seen seen;
            const Outcome o = check_then_unpack(storage, path.c_str(), &seen, false);
            EXPECT_EQ(o.checked, !cases[i].refused);
            // "first" passed before the refusal; with no refusal, all three entries pass.
            EXPECT_EQ(o.entries, cases[i].refused ? 1u : 3u);
            ASSERT_FALSE(seen.paths.empty());
            EXPECT_EQ(seen.paths.front(), "f /ext/out/first");
        }
        EXPECT_EQ(storage_common_stat(storage, "/ext/out", nullptr), FSE_NOT_EXIST) << "a check wrote";
        for(size_t i = 0; i < cases.size(); i++) {
            SCOPED_TRACE(cases[i].entry.name);
            const std::string path = "/ext/c" + std::to_string(i) + ".tar";
            Seen seen;
            const Outcome o = check_then_unpack(storage, path.c_str(), &seen, true);
            EXPECT_EQ(o.extracted, o.checked) << "the check and the extraction disagree";
        }
    });
}

TEST_F(TarCheckTest, TheCallersCheckSeesEveryPathAndCanRefuseOne) {
    put("/ext/p.tar", tar_builder::archive({{.name = "./fonts/", .type = '5'},
                                            {.name = "./fonts/a.font", .data = "a"},
                                            {.name = "link", .type = '2', .linkname = "fonts"},
                                            {.name = "update/pkg/resources.tar", .data = "overwrite"}}));
    FirmwareRun result = run([&](Storage* storage) {
        Seen all;
        const Outcome ok = check_then_unpack(storage, "/ext/p.tar", &all, false);
        EXPECT_TRUE(ok.checked);
        EXPECT_EQ(ok.entries, 4u);
        EXPECT_EQ(all.paths, (std::vector<std::string>{"d /ext/out/fonts", "f /ext/out/fonts/a.font",
                                                       "f /ext/out/update/pkg/resources.tar"}));
        Seen refusing;
        refusing.refuse = "/ext/out/update/pkg/resources.tar";
        const Outcome refused = check_then_unpack(storage, "/ext/p.tar", &refusing, false);
        EXPECT_FALSE(refused.checked);
        EXPECT_EQ(refused.entries, 3u);
    });
    EXPECT_TRUE(
        has_log_line(result.console, 'E', "TarArch",
                     "Refusing entry \"update/pkg/resources.tar\": '/ext/out/update/pkg/resources.tar' "
                     "may not be written"))
        << result.console;
}

// The thread that extracts holds the output file open itself: the open cannot wait for that close, it
// fails the entry after its attempts.
TEST_F(TarCheckTest, AnOutputFileHeldOpenByTheSameThreadFailsTheEntryWithoutWaiting) {
    put("/ext/h.tar", tar_builder::archive({{.name = "held.txt", .data = "new"}}));
    put("/ext/out/held.txt", text_bytes("old"));
    FirmwareRun result = run(
        [](Storage* storage) {
            File* held = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(held, "/ext/out/held.txt", FSAM_READ, FSOM_OPEN_EXISTING));
            const uint32_t before = zeli_get_tick();
            Seen seen;
            EXPECT_FALSE(check_then_unpack(storage, "/ext/h.tar", &seen, true).extracted);
            // Ten attempts, 25 ms apart, on the simulated clock.
            EXPECT_LT(zeli_get_tick() - before, zeli_ms_to_ticks(1000));
            storage_file_free(held);
        },
        {.time_limit_ms = 60000});
    EXPECT_EQ(result.exit, KernExitNone) << result.console;
    EXPECT_TRUE(
        has_log_line(result.console, 'W', "TarArch", "Failed to open '/ext/out/held.txt', retries: 0"))
        << result.console;
    EXPECT_EQ(card_read_file(image, "/ext/out/held.txt"), text_bytes("old"));
}
