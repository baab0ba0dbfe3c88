// Tar archives on a simulated card: opening in each mode, extraction with its filter and converter, and
// the archives that must be refused (unsafe names, names the ustar header cannot hold, damaged headers,
// truncated data, out-of-range compression parameters).

#include "applications/services/storage/storage_test.h"
#include "lib/toolbox/device_run.h"
#include "lib/toolbox/tar/tar_builder.h"

#include "toolbox/tar/tar_archive.h"
#include "heatshrink_encoder.h"

#include <zlib.h>

#include <string>
#include <vector>

namespace {

using tar_builder::Bytes;
using tar_builder::Entry;

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes gzip_of(const Bytes& input) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&zs, input.size()));
    zs.next_in = const_cast<uint8_t*>(input.data());
    zs.avail_in = static_cast<uInt>(input.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

Bytes heatshrink_of(const Bytes& input, uint8_t window, uint8_t lookahead) {
    Bytes out(HEATSHRINK_STREAM_HEADER_SIZE + heatshrink_encode_bound(input.size()));
    heatshrink_stream_header_write(out.data(), HEATSHRINK_STREAM_HEADER_VERSION, window, lookahead);
    size_t size = 0;
    EXPECT_TRUE(heatshrink_encode(input.data(), input.size(), window, lookahead,
                                  out.data() + HEATSHRINK_STREAM_HEADER_SIZE, out.size(), &size));
    out.resize(HEATSHRINK_STREAM_HEADER_SIZE + size);
    return out;
}

bool log_has(const FirmwareRun& run, char level, const std::string& message) {
    return has_log_line(run.console, level, "TarArch", message);
}

// Extracts `archive_path` to /ext/out in `mode`; the result goes to `*ok`.
bool unpack(Storage* storage, const char* archive_path, TarOpenMode mode,
            const char* destination = "/ext/out", TarArchiveNameConverter converter = nullptr) {
    TarArchive* archive = tar_archive_alloc(storage);
    bool ok = tar_archive_open(archive, archive_path, mode) &&
              tar_archive_unpack_to(archive, destination, converter);
    tar_archive_free(archive);
    return ok;
}

class TarArchiveTest : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        make_card();
    }
    std::optional<Bytes> on_card(const std::string& path) {
        return card_read_file(image, path);
    }
};

const Bytes sample_archive = tar_builder::archive({
    {.name = "a/", .type = '5'},
    {.name = "a/b.txt", .data = "bee"},
    {.name = "x/d.txt", .data = std::string(40000, 'd')},
    {.name = "link", .type = '2', .linkname = "a/b.txt"},
    {.name = "dev", .type = '3'},
    {.name = "empty.bin"},
});

TEST_F(TarArchiveTest, ExtractsFoldersAndFilesAndPassesOverOtherTypes) {
    put("/ext/s.tar", sample_archive);
    FirmwareRun result = run(
        [](Storage* storage) {
            EXPECT_TRUE(unpack(storage, "/ext/s.tar", TarOpenModeRead));
            FileInfo info;
            EXPECT_EQ(storage_common_stat(storage, "/ext/out/a", &info), FSE_OK);
            EXPECT_TRUE(file_info_is_dir(&info));
            EXPECT_EQ(storage_common_stat(storage, "/ext/out/link", nullptr), FSE_NOT_EXIST);
            EXPECT_EQ(storage_common_stat(storage, "/ext/out/dev", nullptr), FSE_NOT_EXIST);
        },
        {.debug = true});
    EXPECT_EQ(on_card("/ext/out/a/b.txt"), text("bee"));
    EXPECT_EQ(on_card("/ext/out/x/d.txt"), Bytes(40000, 'd')) << "its folder is made on demand";
    EXPECT_EQ(on_card("/ext/out/empty.bin"), Bytes{});
    EXPECT_TRUE(log_has(result, 'I', "Restoring '/ext/out'")) << result.console;
    EXPECT_TRUE(log_has(result, 'D', "Extracting 40000 bytes to 'x/d.txt'")) << result.console;
    EXPECT_TRUE(log_has(result, 'W', "not extracting unsupported type \"link\"")) << result.console;
    EXPECT_TRUE(log_has(result, 'W', "not extracting unsupported type \"dev\"")) << result.console;
}

TEST_F(TarArchiveTest, CompressedArchivesInEveryModeAndDetection) {
    put("/ext/s.tar", sample_archive);
    put("/ext/s.tgz", gzip_of(sample_archive));
    put("/ext/s.ths", heatshrink_of(sample_archive, 10, 4));
    put("/ext/notes.txt", Bytes(100, 'n'));
    FirmwareRun result = run(
        [](Storage* storage) {
            struct Case {
                const char* path;
                TarOpenMode mode;
            };
            for(const Case& c :
                {Case{"/ext/s.tgz", TarOpenModeReadGzip}, Case{"/ext/s.ths", TarOpenModeReadHeatshrink},
                 Case{"/ext/s.tgz", TarOpenModeReadAuto}, Case{"/ext/s.ths", TarOpenModeReadAuto},
                 Case{"/ext/s.tar", TarOpenModeReadAuto}}) {
                storage_common_remove(storage, "/ext/out/a/b.txt");
                EXPECT_TRUE(unpack(storage, c.path, c.mode)) << c.path << " " << char(c.mode);
                EXPECT_EQ(read_all(storage, "/ext/out/a/b.txt"), text("bee"))
                    << c.path << " " << char(c.mode);
                EXPECT_EQ(read_all(storage, "/ext/out/x/d.txt").size(), 40000u)
                    << c.path << " " << char(c.mode);
            }
            // 100 bytes of text: taken as a plain tar, and the first header cannot be read.
            EXPECT_FALSE(unpack(storage, "/ext/notes.txt", TarOpenModeReadAuto));
            EXPECT_FALSE(unpack(storage, "/ext/missing.tar", TarOpenModeReadAuto));
            TarArchive* archive = tar_archive_alloc(storage);
            EXPECT_FALSE(tar_archive_open(archive, "/ext/s.tar", static_cast<TarOpenMode>('z')));
            tar_archive_free(archive);
        },
        {.debug = true});
    EXPECT_TRUE(log_has(result, 'D', "Gzip detected")) << result.console;
    EXPECT_TRUE(log_has(result, 'D', "Heatshrink detected")) << result.console;
    EXPECT_TRUE(log_has(result, 'D', "Tarball detected")) << result.console;
    EXPECT_TRUE(log_has(result, 'W', "File format cannot be recognized, assuming TAR")) << result.console;
    EXPECT_TRUE(log_has(result, 'E', "Archive broken at offset 0: read failed, the archive is cut short"))
        << result.console;
    EXPECT_TRUE(log_has(result, 'E', "Cannot open file: /ext/missing.tar")) << result.console;
}

TEST_F(TarArchiveTest, BadHeatshrinkHeadersAreRefusedBeforeAnyAllocation) {
    const Bytes good = heatshrink_of(sample_archive, 8, 4);
    struct Case {
        const char* path;
        Bytes data;
        std::string log;
    };
    Bytes wide = good;
    wide[5] = 40; // a window of 2^40 bytes
    Bytes long_lookahead = good;
    long_lookahead[6] = 8; // not below the window
    Bytes tiny = good;
    tiny[5] = 3;
    Bytes no_lookahead = good;
    no_lookahead[6] = 0;
    const std::vector<Case> cases = {
        {"/ext/cut.ths", Bytes(good.begin(), good.begin() + 5), "Not a heatshrink archive: /ext/cut.ths"},
        {"/ext/magic.ths",
         [&] {
             Bytes b = good;
             b[0] = 'X';
             return b;
         }(),
         "Not a heatshrink archive: /ext/magic.ths"},
        {"/ext/wide.ths", wide, "Heatshrink window 40 or lookahead 4 out of range: /ext/wide.ths"},
        {"/ext/long.ths", long_lookahead, "Heatshrink window 8 or lookahead 8 out of range: /ext/long.ths"},
        {"/ext/tiny.ths", tiny, "Heatshrink window 3 or lookahead 4 out of range: /ext/tiny.ths"},
        {"/ext/none.ths", no_lookahead, "Heatshrink window 8 or lookahead 0 out of range: /ext/none.ths"},
    };
    for(const Case& c : cases) {
        put(c.path, c.data);
    }
    FirmwareRun result = run([&](Storage* storage) {
        for(const Case& c : cases) {
            TarArchive* archive = tar_archive_alloc(storage);
            EXPECT_FALSE(tar_archive_open(archive, c.path, TarOpenModeReadHeatshrink)) << c.path;
            EXPECT_FALSE(tar_archive_get_read_progress(archive, nullptr, nullptr));
            tar_archive_free(archive);
        }
        // The file is closed again: it can be opened for writing.
        File* file = storage_file_alloc(storage);
        EXPECT_TRUE(storage_file_open(file, "/ext/wide.ths", FSAM_WRITE,
                                      static_cast<FS_OpenMode>(FSOM_OPEN_EXISTING | FSOM_NONBLOCKING)));
        storage_file_free(file);
    });
    for(const Case& c : cases) {
        EXPECT_TRUE(log_has(result, 'E', c.log)) << c.log << "\n" << result.console;
    }
}

TEST_F(TarArchiveTest, FilterCallbackAndNameConverter) {
    put("/ext/s.tar", sample_archive);
    FirmwareRun result = run([](Storage* storage) {
        struct Seen {
            std::vector<std::string> names;
            std::string kinds;
        } seen;
        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/s.tar", TarOpenModeRead));
        tar_archive_set_file_callback(
            archive,
            [](const char* name, bool is_directory, void* context) {
                Seen* seen = static_cast<Seen*>(context);
                seen->names.push_back(name);
                seen->kinds.push_back(is_directory ? 'd' : '-');
                return !is_directory;
            },
            &seen);
        EXPECT_TRUE(tar_archive_unpack_to(archive, "/ext/f",
                                          [](ZeliString* name) { zeli_string_cat_str(name, ".conv"); }));
        tar_archive_free(archive);
        EXPECT_EQ(seen.names,
                  (std::vector<std::string>{"a/", "a/b.txt", "x/d.txt", "link", "dev", "empty.bin"}));
        EXPECT_EQ(seen.kinds, "d-----");
    });
    EXPECT_TRUE(log_has(result, 'W', "filter: skipping entry \"a/\"")) << result.console;
    EXPECT_EQ(on_card("/ext/f/a/b.txt.conv"), text("bee"))
        << "the parent is made although its entry was skipped";
    EXPECT_EQ(on_card("/ext/f/x/d.txt.conv"), Bytes(40000, 'd'));
}

TEST_F(TarArchiveTest, NamesLongerThanTheNameFieldUseThePrefix) {
    const std::string folder = "resources/" + std::string(90, 'p') + "/" + std::string(50, 'q');
    const std::string name = std::string(99, 'n');
    put("/ext/long.tar", tar_builder::archive({
                             {.name = name, .data = "deep", .prefix = folder},
                             {.name = "top.txt", .data = "top"},
                         }));
    run([](Storage* storage) { EXPECT_TRUE(unpack(storage, "/ext/long.tar", TarOpenModeRead)); });
    EXPECT_EQ(on_card("/ext/out/" + folder + "/" + name), text("deep"));
    EXPECT_EQ(on_card("/ext/out/" + name), std::nullopt) << "never at the name alone";
    EXPECT_EQ(on_card("/ext/out/top.txt"), text("top"));
}

TEST_F(TarArchiveTest, RecordsThatCarryLongNamesFailTheExtraction) {
    const std::string long_name = std::string(120, 'L') + ".txt";
    struct Case {
        const char* path;
        Entry record;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"/ext/gnu.tar",
         {.name = "././@LongLink", .data = long_name, .type = 'L', .gnu = true},
         "Unsupported extended header 'L' (\"././@LongLink\"): only plain ustar names can be extracted"},
        {"/ext/pax.tar",
         {.name = "PaxHeaders/x", .data = "132 path=" + long_name + "\n", .type = 'x'},
         "Unsupported extended header 'x' (\"PaxHeaders/x\"): only plain ustar names can be extracted"},
        {"/ext/glob.tar",
         {.name = "pax_global_header", .data = "20 comment=abcdefgh\n", .type = 'g'},
         "Unsupported extended header 'g' (\"pax_global_header\"): only plain ustar names can be extracted"},
        {"/ext/link.tar",
         {.name = "././@LongLink", .data = long_name, .type = 'K', .gnu = true},
         "Unsupported extended header 'K' (\"././@LongLink\"): only plain ustar names can be extracted"},
    };
    for(const Case& c : cases) {
        // What follows the record holds the name cut to 100 characters.
        put(c.path, tar_builder::archive({c.record, {.name = long_name.substr(0, 100), .data = "x"}}));
    }
    FirmwareRun result = run([&](Storage* storage) {
        for(const Case& c : cases) {
            EXPECT_FALSE(unpack(storage, c.path, TarOpenModeRead)) << c.path;
        }
    });
    for(const Case& c : cases) {
        EXPECT_TRUE(log_has(result, 'E', c.log)) << c.log << "\n" << result.console;
    }
    EXPECT_EQ(on_card("/ext/out/" + long_name.substr(0, 100)), std::nullopt) << "nothing at a cut name";
}

TEST_F(TarArchiveTest, NamesThatLeaveTheDestinationAreRefused) {
    struct Case {
        std::string name;
        char type;
    };
    const std::vector<Case> refused = {
        {"../evil.txt", '0'},
        {"a/../../evil.txt", '0'},
        {"/evil.txt", '0'},
        {" /evil.txt", '0'},
        {"..", '5'},
        {"a/..", '5'},
        {"/abs/", '5'},
        {"a\\..\\evil.txt", '0'},
        {"C:/evil.txt", '0'},
        {"c:evil.txt", '0'},
        {" ../evil.txt", '0'},
        {"a/.. /evil.txt", '0'},
        {"a/.../evil.txt", '0'},
        {"..\t", '5'},
    };
    for(size_t i = 0; i < refused.size(); i++) {
        // A harmless entry first: what came before a refused entry stays.
        put("/ext/bad" + std::to_string(i) + ".tar",
            tar_builder::archive({{.name = "ok" + std::to_string(i)},
                                  {.name = refused[i].name, .data = "evil", .type = refused[i].type},
                                  {.name = "after" + std::to_string(i)}}));
    }
    put("/ext/fine.tar", tar_builder::archive({{.name = "a..b/c..d", .data = "1"},
                                               {.name = ".hidden", .data = "3"},
                                               {.name = "/", .type = '5'}}));
    FirmwareRun result = run([&](Storage* storage) {
        for(size_t i = 0; i < refused.size(); i++) {
            const std::string path = "/ext/bad" + std::to_string(i) + ".tar";
            EXPECT_FALSE(unpack(storage, path.c_str(), TarOpenModeRead, "/ext/out/in")) << refused[i].name;
        }
        EXPECT_TRUE(unpack(storage, "/ext/fine.tar", TarOpenModeRead, "/ext/out/in"));
    });
    for(size_t i = 0; i < refused.size(); i++) {
        EXPECT_TRUE(
            log_has(result, 'E', "Refusing entry \"" + refused[i].name + "\": it leaves '/ext/out/in'"))
            << refused[i].name << "\n"
            << result.console;
        EXPECT_EQ(on_card("/ext/out/in/ok" + std::to_string(i)), Bytes{});
        EXPECT_EQ(on_card("/ext/out/in/after" + std::to_string(i)), std::nullopt);
    }
    for(const char* path :
        {"/ext/evil.txt", "/ext/out/evil.txt", "/ext/out/in/evil.txt", "/ext/abs/evil.txt"}) {
        EXPECT_EQ(on_card(path), std::nullopt) << path;
    }
    EXPECT_EQ(on_card("/ext/out/in/a..b/c..d"), text("1"));
    EXPECT_EQ(on_card("/ext/out/in/.hidden"), text("3"));
}

TEST_F(TarArchiveTest, DamagedArchivesFailWithALogLine) {
    Bytes bad_first = sample_archive;
    bad_first[0] ^= 1;
    Bytes bad_second = sample_archive;
    bad_second[512 + 1] ^= 1; // the header of a/b.txt
    const Bytes cut_data(sample_archive.begin(), sample_archive.begin() + 2048 + 100);
    const Bytes no_end(sample_archive.begin(), sample_archive.end() - 1024);
    const Bytes past_end = tar_builder::archive({{.name = "big", .size_override = 100000}});
    put("/ext/bad_first.tar", bad_first);
    put("/ext/bad_second.tar", bad_second);
    put("/ext/cut.tar", cut_data);
    put("/ext/no_end.tar", no_end);
    put("/ext/past.tar", past_end);
    put("/ext/cut.tgz", [] {
        const Bytes gz = gzip_of(sample_archive);
        return Bytes(gz.begin(), gz.begin() + gz.size() / 2);
    }());
    put("/ext/empty.tar", tar_builder::archive({}));
    FirmwareRun result = run([](Storage* storage) {
        EXPECT_FALSE(unpack(storage, "/ext/bad_first.tar", TarOpenModeRead, "/ext/o1"));
        EXPECT_EQ(storage_common_stat(storage, "/ext/o1", nullptr), FSE_NOT_EXIST) << "nothing extracted";
        EXPECT_FALSE(unpack(storage, "/ext/bad_second.tar", TarOpenModeRead, "/ext/o2"));
        EXPECT_FALSE(unpack(storage, "/ext/cut.tar", TarOpenModeRead, "/ext/o3"));
        EXPECT_FALSE(unpack(storage, "/ext/no_end.tar", TarOpenModeRead, "/ext/o4"));
        EXPECT_FALSE(unpack(storage, "/ext/past.tar", TarOpenModeRead, "/ext/o5"));
        EXPECT_FALSE(unpack(storage, "/ext/cut.tgz", TarOpenModeReadAuto, "/ext/o6"));
        EXPECT_TRUE(unpack(storage, "/ext/empty.tar", TarOpenModeRead, "/ext/o7"));
        EXPECT_EQ(storage_common_stat(storage, "/ext/o7", nullptr), FSE_NOT_EXIST) << "nothing created";
    });
    EXPECT_TRUE(log_has(result, 'E', "Archive broken at offset 0: header checksum mismatch"))
        << result.console;
    EXPECT_TRUE(log_has(result, 'E', "Archive broken at offset 512: header checksum mismatch"))
        << result.console;
    EXPECT_TRUE(log_has(
        result, 'E', "Failed to read the data of '/ext/o3/x/d.txt': read failed, the archive is cut short"))
        << result.console;
    EXPECT_TRUE(log_has(result, 'E',
                        "Failed to read the data of '/ext/o5/big': read failed, the archive is cut short"))
        << result.console;
    EXPECT_TRUE(has_log_line(result.console, 'E', "Compress", "gz_read: gzip data ends inside a member"))
        << result.console;
}

TEST_F(TarArchiveTest, ReadProgressAndWriteMode) {
    put("/ext/s.tar", sample_archive);
    put("/ext/s.tgz", gzip_of(sample_archive));
    run([&](Storage* storage) {
        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/s.tar", TarOpenModeRead));
        int32_t processed = -1;
        int32_t total = -1;
        EXPECT_TRUE(tar_archive_get_read_progress(archive, &processed, &total));
        EXPECT_EQ(processed, 0);
        EXPECT_EQ(total, (int32_t)sample_archive.size());
        EXPECT_TRUE(tar_archive_unpack_to(archive, "/ext/p", nullptr));
        EXPECT_TRUE(tar_archive_get_read_progress(archive, &processed, nullptr));
        EXPECT_GT(processed, 0);
        tar_archive_free(archive);

        archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/s.tgz", TarOpenModeReadGzip));
        EXPECT_TRUE(tar_archive_get_read_progress(archive, nullptr, &total));
        EXPECT_EQ(total, (int32_t)read_all(storage, "/ext/s.tgz").size()) << "the compressed file's size";
        tar_archive_free(archive);

        archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/new.tar", TarOpenModeWrite));
        EXPECT_FALSE(tar_archive_get_read_progress(archive, &processed, &total));
        tar_archive_free(archive);
        EXPECT_TRUE(storage_file_exists(storage, "/ext/new.tar"));
    });
}

} // namespace
