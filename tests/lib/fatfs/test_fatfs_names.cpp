// Names and directories: long names in UTF-8, case-insensitive lookup, short names with numeric
// tails, invalid names, repeated separators, large directories, removal rules.

#include "fatfs_fixture.h"

#include <algorithm>
#include <map>
#include <set>

using NameTest = VolumeTest;

TEST_P(NameTest, LongNamesKeepTheirSpellingAndAreFoundInAnyCase) {
    const std::string exact255(255, 'n');
    struct Case {
        std::string name;
        std::string other_case; // the same name as a lookup in other letter case
    } cases[] = {
        {"a very long file name with spaces.txt", "A VERY LONG FILE NAME WITH SPACES.TXT"},
        {"ünïcödé-名前.bin", "ÜNÏCÖDÉ-名前.BIN"},
        {"emoji 😀.dat", "EMOJI 😀.DAT"},
        {"name.with.many.dots.tar.gz", "NAME.WITH.MANY.DOTS.TAR.GZ"},
        {".hidden", ".HIDDEN"},
        {"thirteen_char", "THIRTEEN_CHAR"}, // one long-name entry, no terminator
        {"twenty-six-characters-long", "TWENTY-SIX-CHARACTERS-LONG"},
        {"UPPER.TXT", "upper.txt"},
        {"lower.txt", "LOWER.TXT"},
        {"MiXeD.TxT", "mixed.txt"},
        {"plus+comma,semi;eq=[br].x", "PLUS+COMMA,SEMI;EQ=[BR].X"},
        {exact255, std::string(255, 'N')},
    };
    std::set<std::string> expect;
    uint32_t seed = 1;
    for(const Case& c : cases) {
        write_file("0:/" + c.name, test_pattern(seed, seed));
        expect.insert(c.name);
        seed++;
    }
    auto listed = names("0:/");
    EXPECT_EQ(expect, std::set<std::string>(listed.begin(), listed.end()));
    seed = 1;
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FILINFO fi;
        ASSERT_EQ(FR_OK, f_stat(("0:/" + c.other_case).c_str(), &fi));
        EXPECT_EQ(c.name, fi.fname);
        EXPECT_EQ(test_pattern(seed, seed), read_file("0:/" + c.other_case));
        FIL f;
        EXPECT_EQ(FR_EXIST, f_open(&f, ("0:/" + c.other_case).c_str(), FA_WRITE | FA_CREATE_NEW));
        seed++;
    }
    FIL f;
    EXPECT_EQ(FR_INVALID_NAME, f_open(&f, ("0:/" + std::string(256, 'x')).c_str(), FA_WRITE | FA_CREATE_NEW));
}

TEST_P(NameTest, InvalidNamesAndDrives) {
    struct Case {
        const char* path;
        FRESULT expect;
    } cases[] = {
        {"0:/a*b", FR_INVALID_NAME},
        {"0:/a?b", FR_INVALID_NAME},
        {"0:/a<b", FR_INVALID_NAME},
        {"0:/a>b", FR_INVALID_NAME},
        {"0:/a|b", FR_INVALID_NAME},
        {"0:/a\"b", FR_INVALID_NAME},
        {"0:/a:b", FR_INVALID_NAME},
        {"0:/tab\there", FR_INVALID_NAME},
        {"0:/.", FR_INVALID_NAME},
        {"0:/..", FR_INVALID_NAME},
        {"0:/   ", FR_INVALID_NAME},
        {"0:/bad\xff"
         "utf8",
         FR_INVALID_NAME},
        {"0:/x/../y", FR_NO_PATH},
        {"2:/x", FR_INVALID_DRIVE},
        {"x:/y", FR_INVALID_DRIVE},
        {"10:/y", FR_INVALID_DRIVE},
    };
    for(const Case& c : cases) {
        FIL f;
        EXPECT_EQ(c.expect, f_open(&f, c.path, FA_WRITE | FA_CREATE_ALWAYS)) << c.path;
    }
    EXPECT_TRUE(names("0:/").empty());
    // trailing dots and spaces are not part of a name
    write_file("0:/trail. . ", {'t'});
    EXPECT_EQ(std::vector<std::string>{"trail"}, names("0:/"));
}

TEST_P(NameTest, RepeatedSeparatorsAndBackslashes) {
    ASSERT_EQ(FR_OK, f_mkdir("0:/a"));
    ASSERT_EQ(FR_OK, f_mkdir("0://a//b"));
    write_file("0:/"
               "/x.bin",
               {'x'}); // a volume prefix "0:/" followed by "/x.bin"
    write_file("0:\\a\\\\b\\c.txt", {'c'});
    EXPECT_EQ((std::vector<uint8_t>{'x'}), read_file("0:/x.bin"));
    EXPECT_EQ((std::vector<uint8_t>{'c'}), read_file("0:/a/b/c.txt"));
    EXPECT_EQ((std::vector<uint8_t>{'c'}), read_file("0:///a///b///c.txt"));
    EXPECT_EQ((std::vector<uint8_t>{'c'}), read_file("/a/b/c.txt")); // no drive: drive 0
    EXPECT_EQ(std::vector<std::string>{"c.txt"}, names("0:/a/b/"));
    EXPECT_EQ(std::vector<std::string>{"c.txt"}, names("0:/a//b//"));
    FILINFO fi;
    EXPECT_EQ(FR_INVALID_NAME, f_stat("0:/", &fi)); // the root has no entry of its own
    EXPECT_EQ(FR_INVALID_NAME, f_stat("0://", &fi));
}

TEST_P(NameTest, DirectoriesAndRemovalRules) {
    ASSERT_EQ(FR_OK, f_mkdir("0:/d1"));
    EXPECT_EQ(FR_EXIST, f_mkdir("0:/D1"));
    // The root always exists: making a path from the top must see it as such.
    EXPECT_EQ(FR_EXIST, f_mkdir("0:/"));
    EXPECT_EQ(FR_EXIST, f_mkdir("0:"));
    EXPECT_EQ(FR_NO_PATH, f_mkdir("0:/none/d2"));
    ASSERT_EQ(FR_OK, f_mkdir("0:/d1/d2"));
    write_file("0:/d1/d2/f.txt", {'f'});
    write_file("0:/file.txt", {'g'});
    DIR d;
    EXPECT_EQ(FR_NO_PATH, f_opendir(&d, "0:/file.txt"));
    EXPECT_EQ(FR_NO_PATH, f_opendir(&d, "0:/missing"));
    EXPECT_EQ(FR_INVALID_OBJECT, f_readdir(&d, nullptr));

    auto entries = list("0:/d1");
    ASSERT_EQ(1u, entries.size()); // "." and ".." are not listed
    EXPECT_STREQ("d2", entries[0].fname);
    EXPECT_TRUE(entries[0].fattrib & AM_DIR);
    EXPECT_EQ(0u, entries[0].fsize);

    // rewinding starts the listing again; the end is an empty name
    ASSERT_EQ(FR_OK, f_opendir(&d, "0:/d1/d2"));
    FILINFO fi;
    ASSERT_EQ(FR_OK, f_readdir(&d, &fi));
    EXPECT_STREQ("f.txt", fi.fname);
    ASSERT_EQ(FR_OK, f_readdir(&d, &fi));
    EXPECT_STREQ("", fi.fname);
    ASSERT_EQ(FR_OK, f_readdir(&d, &fi));
    EXPECT_STREQ("", fi.fname);
    ASSERT_EQ(FR_OK, f_rewinddir(&d));
    ASSERT_EQ(FR_OK, f_readdir(&d, &fi));
    EXPECT_STREQ("f.txt", fi.fname);
    ASSERT_EQ(FR_OK, f_closedir(&d));

    EXPECT_EQ(FR_DENIED, f_unlink("0:/d1")); // not empty
    EXPECT_EQ(FR_DENIED, f_unlink("0:/d1/d2"));
    EXPECT_EQ(FR_NO_FILE, f_unlink("0:/d1/nothing"));
    EXPECT_EQ(FR_INVALID_NAME, f_unlink("0:/"));
    ASSERT_EQ(FR_OK, f_unlink("0:/d1/d2/F.TXT"));
    ASSERT_EQ(FR_OK, f_unlink("0:/d1/d2"));
    ASSERT_EQ(FR_OK, f_unlink("0:/d1"));
    EXPECT_EQ(std::vector<std::string>{"file.txt"}, names("0:/"));
}

TEST_P(NameTest, ThousandsOfEntriesInOneFolder) {
    const int n = 3000;
    ASSERT_EQ(FR_OK, f_mkdir("0:/many"));
    for(int i = 0; i < n; i++) {
        char path[64];
        snprintf(path, sizeof(path), "0:/many/file_%05d.bin", i);
        FIL f;
        ASSERT_EQ(FR_OK, f_open(&f, path, FA_WRITE | FA_CREATE_NEW)) << path;
        UINT bw;
        ASSERT_EQ(FR_OK, f_write(&f, &i, sizeof(i), &bw));
        ASSERT_EQ(FR_OK, f_close(&f));
    }
    remount();
    auto entries = list("0:/many");
    ASSERT_EQ((size_t)n, entries.size());
    std::set<std::string> seen, aliases;
    for(const FILINFO& fi : entries) {
        seen.insert(fi.fname);
        aliases.insert(fi.altname);
    }
    EXPECT_EQ((size_t)n, seen.size());
    if(GetParam().fs_type != FS_EXFAT) {
        EXPECT_EQ((size_t)n, aliases.size()); // every short name is unique
    }
    for(int i = 0; i < n; i += 97) {
        char path[64];
        snprintf(path, sizeof(path), "0:/MANY/FILE_%05d.BIN", i);
        auto data = read_file(path);
        ASSERT_EQ(sizeof(int), data.size());
        EXPECT_EQ(0, memcmp(&i, data.data(), sizeof(i))) << path;
    }
    for(int i = 0; i < n; i += 2) {
        char path[64];
        snprintf(path, sizeof(path), "0:/many/file_%05d.bin", i);
        ASSERT_EQ(FR_OK, f_unlink(path));
    }
    EXPECT_EQ((size_t)n / 2, list("0:/many").size());
    FILINFO fi;
    EXPECT_EQ(FR_NO_FILE, f_stat("0:/many/file_00000.bin", &fi));
    EXPECT_EQ(FR_OK, f_stat("0:/many/file_02999.bin", &fi));
}

INSTANTIATE_TEST_SUITE_P(AllTypes, NameTest, ::testing::ValuesIn(kFsKinds), kind_name);

// FAT short names: aliases with numeric tails, checksummed long-name entries, case bits.
class ShortNameTest : public VolumeTest {};

TEST_P(ShortNameTest, AliasesNumericTailsAndCaseBits) {
    write_file("0:/Long File Name 1.txt", {'1'});
    write_file("0:/Long File Name 2.txt", {'2'});
    write_file("0:/lower.txt", {'l'});
    write_file("0:/README", {'r'});
    std::map<std::string, std::string> alias;
    for(const FILINFO& fi : list("0:/")) {
        alias[fi.fname] = fi.altname;
    }
    EXPECT_EQ("LONGFI~1.TXT", alias["Long File Name 1.txt"]);
    EXPECT_EQ("LONGFI~2.TXT", alias["Long File Name 2.txt"]);
    EXPECT_EQ("LOWER.TXT", alias["lower.txt"]);
    EXPECT_EQ("README", alias["README"]);
    EXPECT_EQ((std::vector<uint8_t>{'2'}), read_file("0:/longfi~2.txt")); // the alias opens the file

    // On disk: long-name entries carry the checksum of their short entry; a short name alone
    // keeps its lower case in the case bits.
    DIR d;
    ASSERT_EQ(FR_OK, f_opendir(&d, "0:/"));
    f_closedir(&d);
    const uint8_t* root =
        disk->sector(fs.fs_type == FS_FAT32 ? fs.database + (fs.dirbase - 2) * fs.csize : fs.dirbase);
    int lfn_entries = 0, sfn_entries = 0;
    for(int i = 0; i < 16 && root[i * 32]; i++) {
        const uint8_t* e = root + i * 32;
        if(e[11] == 0x0F) {
            lfn_entries++;
            const uint8_t* s = e;
            while(s[11] == 0x0F) {
                s += 32;
            }
            uint8_t sum = 0;
            for(int k = 0; k < 11; k++) {
                sum = (uint8_t)(((sum & 1) ? 0x80 : 0) + (sum >> 1) + s[k]);
            }
            EXPECT_EQ(sum, e[13]);
        } else {
            sfn_entries++;
            if(!memcmp(e, "LOWER   TXT", 11)) {
                EXPECT_EQ(0x18, e[12]); // body and extension lower case
            }
        }
    }
    EXPECT_EQ(4, sfn_entries);
    EXPECT_EQ(4, lfn_entries); // two entries for each of the two long names, none for the others
}

INSTANTIATE_TEST_SUITE_P(FatTypes, ShortNameTest, ::testing::ValuesIn(kFsKinds, kFsKinds + 3), kind_name);

// FAT12/16: the root directory has a fixed number of entries.
class FixedRootTest : public VolumeTest {};

TEST_P(FixedRootTest, FixedRootDirectoryFillsUp) {
    ASSERT_EQ(512, fs.n_rootdir);
    for(int i = 0; i < 512; i++) {
        char path[32];
        snprintf(path, sizeof(path), "0:/F%03d.TXT", i);
        FIL f;
        ASSERT_EQ(FR_OK, f_open(&f, path, FA_WRITE | FA_CREATE_NEW)) << path;
        ASSERT_EQ(FR_OK, f_close(&f));
    }
    FIL f;
    EXPECT_EQ(FR_DENIED, f_open(&f, "0:/ONEMORE.TXT", FA_WRITE | FA_CREATE_NEW));
    EXPECT_EQ(FR_DENIED, f_mkdir("0:/DIR"));
    ASSERT_EQ(FR_OK, f_unlink("0:/F100.TXT"));
    EXPECT_EQ(FR_OK, f_open(&f, "0:/ONEMORE.TXT", FA_WRITE | FA_CREATE_NEW)); // reuses the freed entry
    EXPECT_EQ(FR_OK, f_close(&f));
}

INSTANTIATE_TEST_SUITE_P(Fat12And16, FixedRootTest, ::testing::ValuesIn(kFsKinds, kFsKinds + 2), kind_name);
