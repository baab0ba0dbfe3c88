// The storage API against the storage service on a simulated card: files, folders, the open-file and
// read-only rules, aliases, the conveniences and the error codes.

#include "storage_test.h"
#include "test_data.h"

#include "fatfs/ff.h"
#include "sdcard_model.h"

#include <atomic>
#include <set>

namespace {

TEST(StorageErrors, TextOfEveryCode) {
    const std::pair<int, const char*> cases[] = {
        {FSE_OK, "OK"},
        {FSE_NOT_READY, "filesystem not ready"},
        {FSE_EXIST, "file/dir already exist"},
        {FSE_NOT_EXIST, "file/dir not exist"},
        {FSE_INVALID_PARAMETER, "invalid parameter"},
        {FSE_DENIED, "access denied"},
        {FSE_INVALID_NAME, "invalid name/path"},
        {FSE_INTERNAL, "internal error"},
        {FSE_NOT_IMPLEMENTED, "function not implemented"},
        {FSE_ALREADY_OPEN, "file is already open"},
        {42, "unknown error"},
        {-1, "unknown error"},
    };
    for(const auto& [code, text] : cases) {
        EXPECT_STREQ(storage_error_get_desc((FS_Error)code), text) << code;
    }
}

TEST_F(StorageTest, LongTransfersAreSplitAndReadBack) {
    make_card();
    const std::vector<uint8_t> data = test_pattern(100000, 1);
    run([&](Storage* storage) {
        EXPECT_TRUE(write_all(storage, "/ext/a.bin", data));
        EXPECT_EQ(read_all(storage, "/ext/a.bin"), data);
        // A short answer ends the read: asking for more than the file holds gives what it holds.
        File* file = storage_file_alloc(storage);
        std::vector<uint8_t> back(150000);
        ASSERT_TRUE(storage_file_open(file, "/ext/a.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_read(file, back.data(), back.size()), data.size());
        EXPECT_EQ(storage_file_get_error(file), FSE_OK);
        EXPECT_TRUE(storage_file_eof(file));
        storage_file_free(file);
    });
    EXPECT_EQ(card_read_file(image, "/ext/a.bin"), data);
}

TEST_F(StorageTest, SeekTellSizeEofTruncate) {
    make_card();
    run([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/s.bin", FSAM_READ_WRITE, FSOM_CREATE_NEW));
        const std::vector<uint8_t> data = test_pattern(3000, 2);
        EXPECT_EQ(storage_file_write(file, data.data(), data.size()), data.size());
        EXPECT_EQ(storage_file_tell(file), 3000u);
        EXPECT_TRUE(storage_file_eof(file));
        EXPECT_TRUE(storage_file_seek(file, 1000, true));
        EXPECT_TRUE(storage_file_seek(file, 500, false));
        EXPECT_EQ(storage_file_tell(file), 1500u);
        EXPECT_FALSE(storage_file_eof(file));
        uint8_t byte = 0;
        EXPECT_EQ(storage_file_read(file, &byte, 1), 1u);
        EXPECT_EQ(byte, data[1500]);
        EXPECT_TRUE(storage_file_seek(file, 2000, true));
        EXPECT_TRUE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_size(file), 2000u);
        EXPECT_TRUE(storage_file_sync(file));
        storage_file_free(file);
        FileInfo info;
        EXPECT_EQ(storage_common_stat(storage, "/ext/s.bin", &info), FSE_OK);
        EXPECT_EQ(info.size, 2000u);
        EXPECT_FALSE(file_info_is_dir(&info));
        // Creating a file that exists.
        file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/ext/s.bin", FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_get_error(file), FSE_EXIST);
        storage_file_free(file);
        // Appending positions at the end.
        file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/s.bin", FSAM_WRITE, FSOM_OPEN_APPEND));
        EXPECT_EQ(storage_file_tell(file), 2000u);
        storage_file_free(file);
    });
}

TEST_F(StorageTest, StartUpByCardState) {
    struct Case {
        const char* name;
        bool card;
        CardLayout layout;
        const char* log; // expected error line, null for none
        FS_Error bkp;
        FS_Error ext;
    };
    CardLayout blank;
    blank.backup_bytes = 0;
    CardLayout big;
    big.size_bytes = 700ull << 20;
    big.backup_bytes = 600ull << 20;
    big.backup_format = FM_FAT32;
    CardLayout no_main_fs;
    no_main_fs.main_format = 0;
    const Case cases[] = {
        {"no card",
         false,
         {},
         "[E][Storage] \e[0mStorage bsp init failed: 1\r\n",
         FSE_NOT_READY,
         FSE_NOT_READY},
        {"blank card", true, blank, "[E][Storage] \e[0mBackup mount failed: not ready\r\n", FSE_NOT_READY,
         FSE_NOT_READY},
        {"old partition table", true, big, "Backup partition is too big", FSE_NOT_READY, FSE_NOT_READY},
        {"no main file system", true, no_main_fs, "[E][Storage] \e[0mExternal mount failed: not ready\r\n",
         FSE_OK, FSE_NOT_READY},
        {"good card", true, {}, nullptr, FSE_OK, FSE_OK},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_folder(folder);
        folder = make_temp_folder("storage");
        image = card_path(folder);
        if(c.card) {
            make_card(c.layout);
        }
        const uint64_t backup_total = c.card ? card_total_bytes(image, 0) : 0;
        FirmwareRun r = run([&](Storage* storage) {
            EXPECT_EQ(storage_sd_status(storage, "/bkp"), c.bkp);
            EXPECT_EQ(storage_sd_status(storage, "/ext"), c.ext);
            FileInfo info;
            EXPECT_EQ(storage_common_stat(storage, "/ext/none", &info),
                      c.ext == FSE_OK ? FSE_NOT_EXIST : FSE_NOT_READY);
            if(c.bkp == FSE_OK) {
                bool read_only = false;
                uint64_t total = 0;
                EXPECT_EQ(storage_common_fs_info(storage, "/bkp", &total, nullptr, &read_only), FSE_OK);
                EXPECT_TRUE(read_only);
                EXPECT_EQ(total, backup_total);
            }
            if(c.ext == FSE_OK) {
                bool read_only = true;
                EXPECT_EQ(storage_common_fs_info(storage, "/ext", nullptr, nullptr, &read_only), FSE_OK);

                EXPECT_FALSE(read_only);
            }
        });
        if(c.log) {
            EXPECT_TRUE(r.console_has(c.log)) << r.console;
        } else {
            EXPECT_FALSE(r.console_has("[E][Storage]")) << r.console;
        }
        if(&c == &cases[2]) {
            const std::string line =
                "[E][Storage] \e[0mBackup partition is too big, probably old partition table, "
                "size: " +
                std::to_string(backup_total >> 20) + "MiB\r\n";
            EXPECT_TRUE(r.console_has(line)) << r.console;
        }
    }
}

TEST_F(StorageTest, PathsSelectTheStorage) {
    make_card();
    const std::vector<uint8_t> backup = test_pattern(700, 3);
    put("/bkp/x.bin", backup);
    put("/ext/f.txt", {'h', 'i'});
    run([&](Storage* storage) {
        EXPECT_EQ(read_all(storage, "/bkp/x.bin"), backup);
        const char* invalid[] = {"/ext2/f.txt", "/extra", "/EXT/f.txt", "/bk", "ext/f.txt", "/", ""};
        for(const char* path : invalid) {
            EXPECT_EQ(storage_common_stat(storage, path, nullptr), FSE_INVALID_NAME) << path;
        }
        // "/ext" alone is the main partition's root.
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext"));
        FileInfo info;
        char name[32];
        ASSERT_TRUE(storage_dir_read(dir, &info, name, sizeof(name)));
        EXPECT_STREQ(name, "f.txt");
        EXPECT_EQ(info.size, 2u);
        storage_file_free(dir);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/a"), FSE_OK);
        EXPECT_TRUE(write_all(storage, "/ext/a/b", {1, 2, 3}));
    });
    EXPECT_EQ(card_read_file(image, "/ext/a/b"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(StorageTest, FailedOpenStillNeedsItsClose) {
    make_card();
    run([&](Storage* storage) {
        CloseEvents events(storage);
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/ext/missing.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
        EXPECT_EQ(storage_file_get_internal_error(file), (int32_t)FR_NO_FILE);
        EXPECT_TRUE(storage_file_is_open(file));
        EXPECT_FALSE(storage_file_close(file));
        EXPECT_FALSE(storage_file_is_open(file));
        EXPECT_EQ(events.files, 1);
        // The record is gone: the path can be written now.
        EXPECT_TRUE(write_all(storage, "/ext/missing.bin", {7}));
        // Closing again: no storage knows the object.
        EXPECT_FALSE(storage_file_close(file));
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        // File requests on a directory object are refused.
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext"));
        uint8_t byte;
        EXPECT_EQ(storage_file_read(dir, &byte, 1), 0u);
        EXPECT_EQ(storage_file_get_error(dir), FSE_INVALID_PARAMETER);
        storage_file_free(dir);
        EXPECT_EQ(events.dirs, 1);
        storage_file_free(file);
    });
}

// An object whose failed open left its record must be closed before it is opened again.
TEST_F(StorageTest, ReopeningWithoutCloseIsMisuse) {
    make_card();
    FirmwareRun r = storage_run(
        [](Storage* storage) {
            File* file = storage_file_alloc(storage);
            EXPECT_FALSE(storage_file_open(file, "/ext/missing.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            storage_file_open(file, "/ext/other.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
            ADD_FAILURE() << "the second open returned";
        },
        StorageRunOptions{folder});
    EXPECT_TRUE(r.crashed);
    EXPECT_TRUE(r.console_has("[CRASH][StorageSrv] zeli_check failed")) << r.console;
}

TEST_F(StorageTest, ReadersShareWritersExclude) {
    make_card();
    put("/ext/a.bin", test_pattern(2000, 4));
    run([&](Storage* storage) {
        File* first = storage_file_alloc(storage);
        File* second = storage_file_alloc(storage);
        File* writer = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(first, "/ext/a.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(storage_file_open(second, "/ext/a.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_FALSE(storage_file_open(writer, "/ext/a.bin", FSAM_WRITE,
                                       (FS_OpenMode)(FSOM_OPEN_EXISTING | FSOM_NONBLOCKING)));
        EXPECT_EQ(storage_file_get_error(writer), FSE_ALREADY_OPEN);
        // Refused before it reached the storage: the close finds nothing but still closes the object.
        EXPECT_TRUE(storage_file_is_open(writer));
        EXPECT_FALSE(storage_file_close(writer));
        EXPECT_FALSE(storage_file_is_open(writer));
        EXPECT_EQ(storage_common_remove(storage, "/ext/a.bin"), FSE_ALREADY_OPEN);
        File* dir = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(dir, "/ext/a.bin", FSAM_READ_WRITE,
                                       (FS_OpenMode)(FSOM_OPEN_EXISTING | FSOM_NONBLOCKING)));
        storage_file_free(dir);

        // A blocking writer waits through unrelated closes until the last reader has gone.
        std::atomic<int> opened{0};
        std::function<void()> body = [&] {
            File* w = storage_file_alloc(storage);
            EXPECT_TRUE(storage_file_open(w, "/ext/a.bin", FSAM_WRITE, FSOM_OPEN_EXISTING));
            opened = 1;
            storage_file_free(w);
        };
        ZeliThread* thread = spawn("Writer", &body);
        zeli_delay_ms(50);
        EXPECT_EQ(opened, 0);
        EXPECT_TRUE(write_all(storage, "/ext/other.bin", {1})); // a close event: the writer tries again
        zeli_delay_ms(50);
        EXPECT_EQ(opened, 0);
        storage_file_close(first);
        zeli_delay_ms(50);
        EXPECT_EQ(opened, 0);
        storage_file_close(second);
        EXPECT_TRUE(zeli_thread_join(thread));
        EXPECT_EQ(opened, 1);
        zeli_thread_free(thread);
        EXPECT_EQ(storage_common_remove(storage, "/ext/a.bin"), FSE_OK);
        storage_file_free(first);
        storage_file_free(second);
        storage_file_free(writer);
    });
}

// Creating and truncating open modes change the file even when only reading is asked for.
TEST_F(StorageTest, CreatingOpenModesCountAsWriting) {
    make_card();
    const std::vector<uint8_t> data = test_pattern(1500, 5);
    put("/ext/a.bin", data);
    put("/bkp/keep.bin", data);
    run([&](Storage* storage) {
        File* reader = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(reader, "/ext/a.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        const FS_OpenMode changing[] = {FSOM_CREATE_ALWAYS, FSOM_OPEN_ALWAYS, FSOM_OPEN_APPEND};
        for(FS_OpenMode mode : changing) {
            File* other = storage_file_alloc(storage);
            EXPECT_FALSE(
                storage_file_open(other, "/ext/a.bin", FSAM_READ, (FS_OpenMode)(mode | FSOM_NONBLOCKING)))
                << mode;
            EXPECT_EQ(storage_file_get_error(other), FSE_ALREADY_OPEN) << mode;
            storage_file_free(other);
        }
        std::vector<uint8_t> back(data.size());
        EXPECT_EQ(storage_file_read(reader, back.data(), back.size()), data.size());
        EXPECT_EQ(back, data);
        storage_file_free(reader);

        // The backup storage is read-only for them too.
        for(FS_OpenMode mode : {FSOM_CREATE_ALWAYS, FSOM_OPEN_ALWAYS, FSOM_CREATE_NEW, FSOM_OPEN_APPEND}) {
            for(const char* path : {"/bkp/keep.bin", "/bkp/new.bin"}) {
                File* file = storage_file_alloc(storage);
                EXPECT_FALSE(storage_file_open(file, path, FSAM_READ, mode)) << path << " " << mode;
                EXPECT_EQ(storage_file_get_error(file), FSE_DENIED) << path << " " << mode;
                storage_file_free(file);
            }
        }
        EXPECT_EQ(read_all(storage, "/bkp/keep.bin"), data);
        EXPECT_EQ(storage_common_stat(storage, "/bkp/new.bin", nullptr), FSE_NOT_EXIST);
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/bkp/keep.bin", FSAM_WRITE, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        storage_file_free(file);
        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/d"), FSE_DENIED);
        EXPECT_EQ(storage_common_remove(storage, "/bkp/keep.bin"), FSE_DENIED);
    });
}

// The open-file rule compares names as the file system does.
TEST_F(StorageTest, OpenFilesCompareLikeTheFileSystem) {
    make_card();
    run([&](Storage* storage) {
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/Dir"), FSE_OK);
        File* writer = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(writer, "/ext/Dir/Name.TXT", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        const char* same[] = {"/ext/dir/name.txt", "/ext//DIR/NAME.TXT", "/ext/Dir/Name.TXT.",
                              "/ext/Dir/Name.TXT ", "/ext/Dir\\name.txt"};
        for(const char* path : same) {
            File* other = storage_file_alloc(storage);
            EXPECT_FALSE(storage_file_open(other, path, FSAM_READ,
                                           (FS_OpenMode)(FSOM_OPEN_EXISTING | FSOM_NONBLOCKING)))
                << path;
            EXPECT_EQ(storage_file_get_error(other), FSE_ALREADY_OPEN) << path;
            storage_file_free(other);
            EXPECT_EQ(storage_common_remove(storage, path), FSE_ALREADY_OPEN) << path;
        }
        File* dir = storage_file_alloc(storage);
        EXPECT_TRUE(storage_dir_open(dir, "/ext/DIR"));
        storage_file_free(dir);
        File* other = storage_file_alloc(storage);
        EXPECT_TRUE(storage_file_open(other, "/ext/Dir/Name2.TXT", FSAM_WRITE,
                                      (FS_OpenMode)(FSOM_CREATE_ALWAYS | FSOM_NONBLOCKING)));
        storage_file_free(other);
        storage_file_free(writer);
        EXPECT_EQ(storage_common_remove(storage, "/ext/dir/name.txt"), FSE_OK);
    });
}

TEST_F(StorageTest, RemoveRules) {
    make_card();
    run([&](Storage* storage) {
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/d"), FSE_OK);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/d"), FSE_EXIST);
        EXPECT_TRUE(write_all(storage, "/ext/d/f", {1}));
        EXPECT_EQ(storage_common_remove(storage, "/ext/d"), FSE_DENIED);
        EXPECT_EQ(storage_common_remove(storage, "/ext/d/f"), FSE_OK);
        EXPECT_EQ(storage_common_remove(storage, "/ext/d/f"), FSE_NOT_EXIST);
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext/d"));
        EXPECT_EQ(storage_common_remove(storage, "/ext/d"), FSE_ALREADY_OPEN);
        storage_file_free(dir);
        EXPECT_EQ(storage_common_remove(storage, "/ext/d"), FSE_OK);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/x/y"), FSE_NOT_EXIST);
    });
}

TEST_F(StorageTest, DirectoryRead) {
    make_card();
    put("/ext/d/a_long_file_name.txt", test_pattern(10, 1));
    put("/ext/d/b", {});
    run([&](Storage* storage) {
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/d/sub"), FSE_OK);
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext/d"));
        std::set<std::string> names;
        FileInfo info;
        char name[64];
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            names.insert(name);
            EXPECT_EQ(file_info_is_dir(&info), std::string(name) == "sub") << name;
            if(std::string(name) == "a_long_file_name.txt") {
                EXPECT_EQ(info.size, 10u);
            }
        }
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        EXPECT_EQ(names, (std::set<std::string>{"a_long_file_name.txt", "b", "sub"}));

        // A short buffer gets the start of the name; a buffer of no length gets nothing.
        ASSERT_TRUE(storage_dir_rewind(dir));
        char small[4];
        ASSERT_TRUE(storage_dir_read(dir, &info, small, sizeof(small)));
        EXPECT_EQ(std::string(small), std::string(*names.begin()).substr(0, 3));
        char untouched[8] = "XXXXXXX";
        EXPECT_TRUE(storage_dir_read(dir, &info, untouched, 0));
        EXPECT_STREQ(untouched, "XXXXXXX");
        EXPECT_TRUE(storage_dir_read(dir, nullptr, nullptr, 0));
        EXPECT_FALSE(storage_dir_read(dir, &info, name, sizeof(name)));
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        storage_file_free(dir);
    });
}

TEST_F(StorageTest, AliasesOfTheCallingApplication) {
    make_card();
    put("/ext/apps_assets/abc/y.bin", {9, 8, 7});
    StorageRunOptions options;
    options.appid = "abc";
    run(
        [&](Storage* storage) {
            // Only the alias itself or what lies under it is rewritten.
            File* file = storage_file_alloc(storage);
            EXPECT_FALSE(storage_file_open(file, "/database/x.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_NAME);
            storage_file_free(file);
            EXPECT_EQ(storage_common_stat(storage, "/assetsx/y.bin", nullptr), FSE_INVALID_NAME);
            EXPECT_EQ(storage_common_stat(storage, "/ext/apps_data", nullptr), FSE_NOT_EXIST);
            // Stat does not create the folders, opening does.
            EXPECT_EQ(storage_common_stat(storage, "/data/x.bin", nullptr), FSE_NOT_EXIST);
            EXPECT_EQ(storage_common_stat(storage, "/ext/apps_data", nullptr), FSE_NOT_EXIST);
            EXPECT_TRUE(write_all(storage, "/data/x.bin", {1, 2}));
            FileInfo info;
            EXPECT_EQ(storage_common_stat(storage, "/ext/apps_data/abc", &info), FSE_OK);
            EXPECT_TRUE(file_info_is_dir(&info));
            EXPECT_EQ(read_all(storage, "/assets/y.bin"), (std::vector<uint8_t>{9, 8, 7}));
            EXPECT_EQ(storage_common_stat(storage, "/ext/apps_assets/abc", nullptr), FSE_OK);

            ZeliString* path = zeli_string_alloc_set_str("/data/q.txt");
            storage_common_resolve_path_and_ensure_app_directory(storage, path);
            EXPECT_STREQ(zeli_string_get_cstr(path), "/ext/apps_data/abc/q.txt");
            zeli_string_set_str(path, "/data");
            storage_common_resolve_path_and_ensure_app_directory(storage, path);
            EXPECT_STREQ(zeli_string_get_cstr(path), "/ext/apps_data/abc");
            zeli_string_set_str(path, "/database");
            storage_common_resolve_path_and_ensure_app_directory(storage, path);
            EXPECT_STREQ(zeli_string_get_cstr(path), "/database");
            zeli_string_free(path);

            // An alias and its plain path are the same file.
            File* holder = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(holder, "/data/x.bin", FSAM_WRITE, FSOM_OPEN_EXISTING));
            file = storage_file_alloc(storage);
            EXPECT_FALSE(storage_file_open(file, "/ext/apps_data/abc/X.BIN", FSAM_READ,
                                           (FS_OpenMode)(FSOM_OPEN_EXISTING | FSOM_NONBLOCKING)));
            EXPECT_EQ(storage_file_get_error(file), FSE_ALREADY_OPEN);
            storage_file_free(file);
            storage_file_free(holder);
        },
        options);
    EXPECT_EQ(card_read_file(image, "/ext/apps_data/abc/x.bin"), (std::vector<uint8_t>{1, 2}));
}

TEST_F(StorageTest, EquivalentPaths) {
    make_card();
    struct Case {
        const char* a;
        const char* b;
        bool subdir;
        bool same;
    };
    const Case cases[] = {
        {"/ext/a", "/ext/a", false, true},    {"/ext/Dir/", "/ext/dir", false, true},
        {"/ext/a", "/ext/b", false, false},   {"/ext/a", "/ext/a/b", false, false},
        {"/ext/a", "/ext/a/b", true, true},   {"/ext/a", "/ext/A/B/c", true, true},
        {"/ext/a", "/ext/ab", true, false},   {"/ext/a/b", "/ext/a", true, false},
        {"/ext/a", "/bkp/a", false, false},   {"/data/x", "/ext/apps_data/test/X", false, true},
        {"/ext2/a", "/ext2/a", false, false},
    };
    run([&](Storage* storage) {
        for(const Case& c : cases) {
            EXPECT_EQ(storage_common_equivalent_path(storage, c.a, c.b, c.subdir), c.same)
                << c.a << " " << c.b << " " << c.subdir;
        }
    });
}

TEST_F(StorageTest, Conveniences) {
    make_card();
    run([&](Storage* storage) {
        EXPECT_TRUE(storage_simply_mkpath(storage, "/ext/a/b/c"));
        for(const char* path : {"/ext/a", "/ext/a/b", "/ext/a/b/c"}) {
            FileInfo info;
            EXPECT_EQ(storage_common_stat(storage, path, &info), FSE_OK) << path;
            EXPECT_TRUE(file_info_is_dir(&info)) << path;
        }
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/a"));
        EXPECT_TRUE(storage_simply_mkpath(storage, "/ext/a/b/c"));
        EXPECT_TRUE(write_all(storage, "/ext/f", {1}));
        EXPECT_FALSE(storage_simply_mkpath(storage, "/ext/f/x/y"));
        EXPECT_FALSE(storage_simply_mkpath(storage, "/ext2/x"));

        EXPECT_TRUE(storage_file_exists(storage, "/ext/f"));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/a"));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/none"));

        ZeliString* name = zeli_string_alloc();
        EXPECT_TRUE(storage_get_next_filename(storage, "/ext", ".scratch", ".pad", name, 255));
        EXPECT_STREQ(zeli_string_get_cstr(name), ".scratch");
        EXPECT_TRUE(write_all(storage, "/ext/.scratch.pad", {1}));
        EXPECT_TRUE(storage_get_next_filename(storage, "/ext", ".scratch", ".pad", name, 255));
        EXPECT_STREQ(zeli_string_get_cstr(name), ".scratch1");
        EXPECT_TRUE(write_all(storage, "/ext/.scratch1.pad", {1}));
        EXPECT_TRUE(storage_get_next_filename(storage, "/ext", ".scratch", ".pad", name, 255));
        EXPECT_STREQ(zeli_string_get_cstr(name), ".scratch2");
        // A taken name that leaves no room for a number has no free alternative: never an existing name.
        EXPECT_TRUE(write_all(storage, "/ext/full.pad", {1}));
        EXPECT_FALSE(storage_get_next_filename(storage, "/ext", "full", ".pad", name, 4));
        EXPECT_STREQ(zeli_string_get_cstr(name), "");
        EXPECT_TRUE(storage_get_next_filename(storage, "/ext", "full", ".pad", name, 5));
        EXPECT_STREQ(zeli_string_get_cstr(name), "full1");
        zeli_string_free(name);
    });
}

TEST_F(StorageTest, TimestampFollowsChanges) {
    make_card();
    put("/ext/r.bin", {1});
    run([&](Storage* storage) {
        uint32_t start = 0, later = 0;
        ASSERT_EQ(storage_common_timestamp(storage, "/ext", &start), FSE_OK);
        zeli_delay_ms(3000);
        EXPECT_EQ(read_all(storage, "/ext/r.bin").size(), 1u);
        ASSERT_EQ(storage_common_timestamp(storage, "/ext/r.bin", &later), FSE_OK);
        EXPECT_EQ(later, start) << "reading changes nothing";
        EXPECT_TRUE(write_all(storage, "/ext/w.bin", {1}));
        ASSERT_EQ(storage_common_timestamp(storage, "/ext", &later), FSE_OK);
        EXPECT_GE(later, start + 3);
        EXPECT_LE(later, start + 4);
        uint32_t backup = 0;
        ASSERT_EQ(storage_common_timestamp(storage, "/bkp", &backup), FSE_OK);
        EXPECT_LT(backup, later);
    });
}

TEST_F(StorageTest, InfoOfTheCard) {
    make_card();
    SdcardIdentity identity = {0x1D, {'A', 'B', 0}, {'C', 'A', 'R', 'D', '1', 0}, 2, 3, 0x01020304, 11, 2024};
    StorageRunOptions options;
    options.before_scheduler = [&] { sdcard_model_set_identity(&identity); };
    run(
        [&](Storage* storage) {
            SDInfo info;
            ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
            EXPECT_EQ(info.fs_type, FST_FAT32);
            uint64_t total = 0, free_bytes = 0;
            ASSERT_EQ(storage_common_fs_info(storage, "/ext", &total, &free_bytes, nullptr), FSE_OK);
            EXPECT_EQ(info.kb_total, (uint32_t)(total / 512 / 1024 * 512));
            EXPECT_EQ(info.kb_free, (uint32_t)(free_bytes / 512 / 1024 * 512));
            EXPECT_EQ(info.sector_size, 512u);
            EXPECT_GT(info.cluster_size, 0u);
            EXPECT_EQ(info.manufacturer_id, 0x1D);
            EXPECT_STREQ(info.oem_id, "AB");
            EXPECT_STREQ(info.product_name, "CARD1");
            EXPECT_EQ(info.product_revision_major, 2);
            EXPECT_EQ(info.product_revision_minor, 3);
            EXPECT_EQ(info.product_serial_number, 0x01020304u);
            EXPECT_EQ(info.manufacturing_month, 11);
            EXPECT_EQ(info.manufacturing_year, 2024);
            ASSERT_EQ(storage_sd_info(storage, "/bkp", &info), FSE_OK);
            EXPECT_EQ(info.fs_type, FST_FAT16);
            // Writing takes free space.
            EXPECT_TRUE(write_all(storage, "/ext/big.bin", test_pattern(200000, 6)));
            uint64_t after = 0;
            ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &after, nullptr), FSE_OK);
            EXPECT_LE(after + 200000, free_bytes);
        },
        options);
}

TEST_F(StorageTest, FormatUnmountMount) {
    make_card();
    put("/ext/old.bin", {1});
    run([&](Storage* storage) {
        EXPECT_EQ(storage_sd_format(storage, "/bkp"), FSE_DENIED);
        EXPECT_EQ(storage_sd_unmount(storage, "/bkp"), FSE_DENIED);
        ASSERT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_common_stat(storage, "/ext/old.bin", nullptr), FSE_NOT_EXIST);
        SDInfo info;
        ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        EXPECT_STRCASEEQ(info.label, "Pellin SD");
        EXPECT_TRUE(write_all(storage, "/ext/new.bin", {2}));

        ASSERT_EQ(storage_sd_unmount(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage, "/ext/new.bin", nullptr), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_format(storage, "/ext"), FSE_NOT_READY);
        // Mounting is what makes a storage ready again.
        ASSERT_EQ(storage_sd_mount(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        EXPECT_EQ(read_all(storage, "/ext/new.bin"), (std::vector<uint8_t>{2}));
        EXPECT_EQ(storage_sd_mount(storage, "/nowhere"), FSE_INVALID_NAME);
    });
    EXPECT_EQ(card_read_file(image, "/ext/new.bin"), (std::vector<uint8_t>{2}));
}

TEST_F(StorageTest, MakePartitions) {
    CardLayout layout;
    layout.size_bytes = 320ull << 20;
    make_card(layout);
    put("/ext/old.bin", {1});
    run([&](Storage* storage) {
        EXPECT_EQ(storage_sd_make_partitions(storage, "/ext"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_sd_make_partitions(storage, "/"), FSE_DENIED);
        EXPECT_TRUE(storage_backup_read_only(storage, false));
        bool read_only = true;
        EXPECT_EQ(storage_common_fs_info(storage, "/bkp", nullptr, nullptr, &read_only), FSE_OK);
        EXPECT_FALSE(read_only);
        ASSERT_EQ(storage_sd_make_partitions(storage, "/"), FSE_OK);
        EXPECT_EQ(storage_sd_mount(storage, "/bkp"), FSE_OK);
        EXPECT_EQ(storage_sd_mount(storage, "/ext"), FSE_OK);
        SDInfo info;
        ASSERT_EQ(storage_sd_info(storage, "/bkp", &info), FSE_OK);
        EXPECT_EQ(info.fs_type, FST_EXFAT);
        ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        EXPECT_EQ(info.fs_type, FST_EXFAT);
        EXPECT_EQ(storage_common_stat(storage, "/ext/old.bin", nullptr), FSE_NOT_EXIST);
        EXPECT_TRUE(write_all(storage, "/ext/new.bin", {3}));
        EXPECT_TRUE(write_all(storage, "/bkp/new.bin", {4}));
    });
    auto parts = card_partitions(image);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].second, 0x80000u);
    EXPECT_GE(parts[1].first, parts[0].first + parts[0].second);
    EXPECT_EQ((uint64_t)parts[1].first + parts[1].second, layout.size_bytes / 512);
    EXPECT_EQ(card_fs_type(image, 0), FS_EXFAT);
    EXPECT_EQ(card_fs_type(image, 1), FS_EXFAT);
    EXPECT_EQ(card_read_file(image, "/ext/new.bin"), (std::vector<uint8_t>{3}));
    EXPECT_EQ(card_read_file(image, "/bkp/new.bin"), (std::vector<uint8_t>{4}));
}

// A card with no room for a main partition after the 256 MiB backup one.
TEST_F(StorageTest, MakePartitionsOnATooSmallCard) {
    CardLayout layout;
    layout.size_bytes = (2048ull + 0x80000 + 1000) * 512;
    make_card(layout);
    FirmwareRun r = run([&](Storage* storage) {
        EXPECT_TRUE(storage_backup_read_only(storage, false));
        EXPECT_EQ(storage_sd_make_partitions(storage, "/"), FSE_INTERNAL);
    });
    EXPECT_TRUE(r.console_has("[E][StorageExt] \e[0mf_mkfs \"1:/\" failed: 14\r\n")) << r.console;
    EXPECT_EQ(card_fs_type(image, 0), FS_EXFAT);
}

TEST_F(StorageTest, ShutdownFlushesAndStopsServing) {
    make_card();
    const std::vector<uint8_t> data = test_pattern(1000, 7);
    FirmwareRun r = run([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/s.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_write(file, data.data(), data.size()), data.size());
        power_stand_in_publish(PowerEventShutdown);
        std::atomic<bool> returned{false};
        std::function<void()> body = [&] {
            uint8_t byte = 0;
            storage_file_write(file, &byte, 1);
            returned = true;
        };
        spawn("Late", &body);
        zeli_delay_ms(1000);
        EXPECT_FALSE(returned);
    });
    EXPECT_TRUE(r.console_has("[I][StorageProcessing] \e[0mStorage shutdown done\r\n")) << r.console;
    EXPECT_EQ(card_read_file(image, "/ext/s.bin"), data);
}

TEST_F(StorageTest, OtherPowerEventsChangeNothing) {
    make_card();
    FirmwareRun r = run([&](Storage* storage) {
        for(int type = PowerEventBatteryNormalStart; type < PowerEventShutdown; type++) {
            power_stand_in_publish((PowerEventType)type);
        }
        EXPECT_TRUE(write_all(storage, "/ext/a", {1}));
    });
    EXPECT_FALSE(r.console_has("Storage shutdown done")) << r.console;
}

} // namespace
