// The resources manifest reader on a card: entry types, passed-over lines, the end at a size that does not
// parse, and the backward walk that returns exactly the forward entries in reverse.

#include "card_image.h"
#include "storage_run.h"
#include "toolbox/update_lib/resources/manifest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// 32 digits for 16 bytes. The first byte is 0x00 and the last 0xFF, which the test looks at to see
// that the whole hash was converted.
const char* kHash = "00112233445566778899aabbccddeeff";

// Turns an entry into text of its own, so that nothing of the entry is held when the reader moves
// on. The letter is picked with the type as index, so the enum has to keep the order version,
// timestamp, directory, file from 1 on; 0 gives '?'. Only files get their size appended.
std::string describe(const ResourceManifestEntry* e) {
    const char types[] = "?VTDF";
    std::string s = std::string(1, types[e->type]) + ":" + zeli_string_get_cstr(e->name);
    if(e->type == ResourceManifestEntryTypeFile) {
        s += ":" + std::to_string(e->size);
    }
    return s;
}

} // namespace

TEST(ResourcesManifest, ForwardEntriesAndTheirExactReverse) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> forward;
    };
    // Start of a file line up to the hash; the cases add size and name. The expected text has
    // these two the other way round, as describe writes them: ":2048:fonts/a.font" becomes
    // "F:fonts/a.font:2048".
    const std::string f = std::string("F:") + kHash;
    // Two kinds of bad line are told apart. A hash of the wrong length costs only its own line, so
    // D:y is still read, while a size that is negative or empty ends the reading, and D:after
    // never appears. Blanks around a line are dropped, and a last line without a line feed counts.
    const Case cases[] = {
        {"every type",
         "V:1.2\nT:2026-01-01\nD:fonts\n" + f + ":2048:fonts/a.font\n",
         {"V:1.2", "T:2026-01-01", "D:fonts", "F:fonts/a.font:2048"}},
        {"no line end at the end, CR LF lines, blanks and other types",
         "D:a\r\n\r\n  X:other\nT:t\n\tD:a/b  \nD:a/b/c",
         {"D:a", "T:t", "D:a/b", "D:a/b/c"}},
        {"31 hex digits are passed over",
         "D:x\nF:00112233445566778899aabbccddeef:1:skip\nD:y\n",
         {"D:x", "D:y"}},
        {"a size that does not parse ends the reading", "D:x\n" + f + ":-5:bad\nD:after\n", {"D:x"}},
        {"no digits end it too", "D:x\n" + f + "::bad\nD:after\n", {"D:x"}},
        {"empty file", "", {}},
    };
    // Each case gets a folder and a card of its own, so no manifest is left over from the case
    // before.
    for(const Case& c : cases) {
        StorageRunOptions options;
        options.device_folder = make_temp_folder("resources-manifest");
        std::string error;
        ASSERT_TRUE(card_make(card_path(options.device_folder), CardLayout{}, &error)) << error;
        ASSERT_TRUE(card_write_file(card_path(options.device_folder), "/ext/Manifest", bytes_of(c.text)));
        FirmwareRun run = storage_run(
            [&](Storage* storage) {
                ResourceManifestReader* r = resource_manifest_reader_alloc(storage);
                ASSERT_TRUE(resource_manifest_reader_open(r, "/ext/Manifest")) << c.what;
                std::vector<std::string> forward;
                // Runs until the reader returns null, because the backward walk below starts from
                // the place where the forward reading stopped.
                for(ResourceManifestEntry* e = resource_manifest_reader_next(r); e;
                    e = resource_manifest_reader_next(r)) {
                    forward.push_back(describe(e));
                    if(e->type == ResourceManifestEntryTypeFile) {
                        EXPECT_EQ(e->hash[0], 0x00) << c.what;
                        EXPECT_EQ(e->hash[15], 0xFF) << c.what;
                    }
                }
                EXPECT_EQ(forward, c.forward) << c.what;
                std::vector<std::string> backward;
                // The first call returns the last forward entry again, not the one before it. In
                // the cases with a bad size the walk has to start from the stop and give D:x
                // alone, without D:after from behind it.
                for(ResourceManifestEntry* e = resource_manifest_reader_previous(r); e;
                    e = resource_manifest_reader_previous(r)) {
                    backward.push_back(describe(e));
                }
                EXPECT_EQ(backward, std::vector<std::string>(c.forward.rbegin(), c.forward.rend())) << c.what;
                // Having reached the start, the reader has to go on returning null.
                EXPECT_EQ(resource_manifest_reader_previous(r), nullptr) << c.what;
                // Rewound, the forward reading starts again.
                ASSERT_TRUE(resource_manifest_rewind(r));
                ResourceManifestEntry* first = resource_manifest_reader_next(r);
                if(c.forward.empty()) {
                    EXPECT_EQ(first, nullptr) << c.what;
                } else {
                    ASSERT_NE(first, nullptr) << c.what;
                    // For a manifest with entries the first one has to come back in full,
                    // including its name and type.
                    EXPECT_EQ(describe(first), c.forward[0]) << c.what;
                }
                resource_manifest_reader_free(r);
            },
            options);
        EXPECT_TRUE(run.child_ok) << run.failure << run.console;
        remove_folder(options.device_folder);
    }
}

TEST(ResourcesManifest, MissingFileDoesNotOpen) {
    StorageRunOptions options;
    options.device_folder = make_temp_folder("resources-manifest");
    std::string error;
    ASSERT_TRUE(card_make(card_path(options.device_folder), CardLayout{}, &error)) << error;
    FirmwareRun run = storage_run(
        [](Storage* storage) {
            // The card is there but holds no manifest, so it is the missing file that makes the
            // open fail. The reader is still freed by the caller after a failed open.
            ResourceManifestReader* r = resource_manifest_reader_alloc(storage);
            EXPECT_FALSE(resource_manifest_reader_open(r, "/ext/Manifest"));
            resource_manifest_reader_free(r);
        },
        options);
    EXPECT_TRUE(run.child_ok) << run.failure << run.console;
    remove_folder(options.device_folder);
}
