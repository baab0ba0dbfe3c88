// The ustar reader over an archive in memory: header decoding, the walk, entry data and the errors.

#include "lib/toolbox/tar/tar_builder.h"
#include "toolbox/tar/tar_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tar_builder::Bytes;
using tar_builder::Entry;

struct Memory {
    Bytes data;
    size_t pos = 0;
    bool closed = false;
};

int memory_read(void* stream, void* data, unsigned size) {
    Memory* m = static_cast<Memory*>(stream);
    const size_t count = std::min<size_t>(size, m->data.size() - m->pos);
    if(count > 0) {
        memcpy(data, m->data.data() + m->pos, count);
    }
    m->pos += count;
    return count == size ? static_cast<int>(count) : MtarResultReadFail;
}
int memory_write(void*, const void*, unsigned) {
    return MtarResultWriteFail;
}
int memory_seek(void* stream, unsigned position) {
    Memory* m = static_cast<Memory*>(stream);
    if(position > m->data.size()) {
        return MtarResultSeekFail;
    }
    m->pos = position;
    return MtarResultOk;
}
int memory_close(void* stream) {
    static_cast<Memory*>(stream)->closed = true;
    return MtarResultOk;
}
const MtarOps memory_ops = {memory_read, memory_write, memory_seek, memory_close};

// The names, types and contents of every entry up to the end, and the walk's final result.
struct Walk {
    std::vector<std::string> names;
    std::string types;
    std::vector<std::string> contents;
    int result = 0;
};

Walk walk(const Bytes& archive) {
    Memory memory{archive};
    MtarReader tar;
    mtar_init(&tar, MtarAccessRead, &memory_ops, &memory);
    Walk w;
    w.result = mtar_foreach(
        &tar,
        [](MtarReader* t, const MtarHeader* h, void* arg) {
            Walk* w = static_cast<Walk*>(arg);
            w->names.push_back(h->name);
            w->types.push_back(h->type);
            std::string content;
            char buffer[300];
            int got = 0;
            while((got = mtar_read_data(t, buffer, sizeof(buffer))) > 0) {
                content.append(buffer, got);
            }
            if(got < 0) {
                return got;
            }
            EXPECT_TRUE(mtar_eof_data(t));
            w->contents.push_back(content);
            return 0;
        },
        &w);
    EXPECT_EQ(mtar_close(&tar), 0);
    EXPECT_TRUE(memory.closed);
    EXPECT_FALSE(mtar_is_open(&tar));
    return w;
}

TEST(TarReader, WalksEntriesWithTheirDataAndEndsAtTheEndRecord) {
    const std::string big(1300, 'x');
    const Bytes archive = tar_builder::archive({
        {.name = "a/", .type = '5'},
        {.name = "a/b.txt", .data = "hello"},
        {.name = "big.bin", .data = big, .type = '\0'},
        {.name = "empty"},
        {.name = "link", .type = '2', .linkname = "a/b.txt"},
    });
    const Walk w = walk(archive);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.names, (std::vector<std::string>{"a/", "a/b.txt", "big.bin", "empty", "link"}));
    EXPECT_EQ(w.types, "50002") << "a zero type byte reads as a regular file";
    EXPECT_EQ(w.contents, (std::vector<std::string>{"", "hello", big, "", ""}));
}

TEST(TarReader, HeaderFieldsAndNamesJoinedWithTheUstarPrefix) {
    const std::string name100(100, 'n');
    const std::string prefix155(155, 'p');
    struct Case {
        Entry entry;
        std::string expected;
    };
    for(const Case& c : std::vector<Case>{
            {{.name = "file.txt", .prefix = "some/deep/folder"}, "some/deep/folder/file.txt"},
            {{.name = name100, .prefix = prefix155}, prefix155 + "/" + name100},
            {{.name = name100}, name100},
            // The GNU format's magic has no prefix field: the bytes there are not part of the name.
            {{.name = "file.txt", .prefix = "not/a/prefix", .gnu = true}, "file.txt"},
            {{.name = "file.txt", .prefix = "not/a/prefix", .magic = "xxxxx"}, "file.txt"},
        }) {
        MtarHeader header;
        ASSERT_EQ(mtar_header_decode(tar_builder::header(c.entry).data(), &header), 0) << c.expected;
        EXPECT_EQ(std::string(header.name), c.expected);
    }
    MtarHeader header;
    const Bytes raw =
        tar_builder::header({.name = "l", .data = "abc", .type = '1', .linkname = std::string(100, 'k')});
    ASSERT_EQ(mtar_header_decode(raw.data(), &header), 0);
    EXPECT_EQ(header.mode, 0644u);
    EXPECT_EQ(header.owner, 1000u);
    EXPECT_EQ(header.group, 1000u);
    EXPECT_EQ(header.size, 3u);
    EXPECT_EQ(header.mtime, 1700000000u);
    EXPECT_EQ(header.type, '1');
    EXPECT_EQ(std::string(header.linkname), std::string(100, 'k'));
}

TEST(TarReader, ChecksumsNumbersAndEndRecords) {
    struct Case {
        const char* what;
        Entry entry;
        int result;
        uint32_t size;
    };
    for(const Case& c : std::vector<Case>{
            {"good", {.name = "f", .data = "12"}, 0, 2},
            {"checksum one off", {.name = "f", .checksum_delta = 1}, MtarResultBadChecksum, 0},
            {"size with trailing spaces", {.name = "f", .size_field = "12   "}, 0, 10},
            {"size ended by a NUL", {.name = "f", .size_field = std::string("17\0xx", 5)}, 0, 15},
            {"empty size", {.name = "f", .size_field = std::string("\0", 1)}, 0, 0},
            {"largest 32-bit size", {.name = "f", .size_field = "37777777777"}, 0, 0xFFFFFFFFu},
            {"size beyond 32 bits", {.name = "f", .size_field = "40000000000"}, MtarResultOverflow, 0},
            {"eleven digits of 7", {.name = "f", .size_field = "77777777777"}, MtarResultOverflow, 0},
            {"a letter", {.name = "f", .size_field = "0000000001x"}, MtarResultOverflow, 0},
            {"a digit after a space", {.name = "f", .size_field = "12 3"}, MtarResultOverflow, 0},
            {"not octal", {.name = "f", .size_field = "00000000009"}, MtarResultOverflow, 0},
            {"binary size (GNU base 256)",
             {.name = "f", .size_field = "\x80\x00\x00\x01"},
             MtarResultOverflow,
             0},
        }) {
        MtarHeader header;
        EXPECT_EQ(mtar_header_decode(tar_builder::header(c.entry).data(), &header), c.result) << c.what;
        if(c.result == 0) {
            EXPECT_EQ(header.size, c.size) << c.what;
        }
    }
    Bytes zeros(512, 0);
    MtarHeader header;
    EXPECT_EQ(mtar_header_decode(zeros.data(), &header), MtarResultNullRecord);
    Bytes garbage(512, 'A');
    EXPECT_EQ(mtar_header_decode(garbage.data(), &header), MtarResultOverflow) << "checksum field not octal";
}

TEST(TarReader, BadArchivesEndTheWalkWithAnError) {
    Bytes good =
        tar_builder::archive({{.name = "one", .data = std::string(700, '1')}, {.name = "two", .data = "2"}});
    struct Case {
        const char* what;
        Bytes archive;
        int result;
        size_t entries_seen;
    };
    // "one": header at 0, data at 512; "two": header at 1536, data at 2048; end records at 2560.
    Bytes cut_in_header(good.begin(), good.begin() + 1536 + 100);
    Bytes cut_in_data(good.begin(), good.begin() + 2048 + 1);
    Bytes no_end(good.begin(), good.begin() + 2560);
    Bytes bad_second = good;
    bad_second[1536 + 10] ^= 1;
    for(const Case& c : std::vector<Case>{
            {"first header checksum", tar_builder::archive({{.name = "x", .checksum_delta = -1}}),
             MtarResultBadChecksum, 0},
            {"second header checksum", bad_second, MtarResultBadChecksum, 1},
            {"cut inside a header", cut_in_header, MtarResultReadFail, 1},
            // The data is not read here: moving past it fails.
            {"cut inside the data", cut_in_data, MtarResultSeekFail, 2},
            {"no end record", no_end, MtarResultReadFail, 2},
            {"size past the end", tar_builder::archive({{.name = "x", .size_override = 5000}}),
             MtarResultSeekFail, 1},
            {"data end beyond 4 GiB", tar_builder::archive({{.name = "x", .size_override = 0xFFFFFFFFu}}),
             MtarResultOverflow, 0},
            {"next header at the 4 GiB limit",
             tar_builder::archive({{.name = "x", .size_override = 0xFFFFFC00u}}), MtarResultOverflow, 1},
            {"only end records", tar_builder::archive({}), 0, 0},
            {"empty file", {}, MtarResultReadFail, 0},
        }) {
        // Count the headers that decoded, without reading their data.
        Memory memory{c.archive};
        MtarReader tar;
        mtar_init(&tar, MtarAccessRead, &memory_ops, &memory);
        size_t seen = 0;
        const int result = mtar_foreach(
            &tar,
            [](MtarReader*, const MtarHeader*, void* arg) {
                ++*static_cast<size_t*>(arg);
                return 0;
            },
            &seen);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(seen, c.entries_seen) << c.what;
    }
}

TEST(TarReader, CallbackResultStopsTheWalkAndRewindStartsOver) {
    const Bytes archive = tar_builder::archive({{.name = "one"}, {.name = "two"}, {.name = "three"}});
    Memory memory{archive};
    MtarReader tar;
    mtar_init(&tar, MtarAccessRead, &memory_ops, &memory);
    EXPECT_EQ(mtar_access_mode(&tar), MtarAccessRead);
    std::vector<std::string> names;
    const int result = mtar_foreach(
        &tar,
        [](MtarReader*, const MtarHeader* h, void* arg) {
            auto* names = static_cast<std::vector<std::string>*>(arg);
            names->push_back(h->name);
            return names->size() == 2 ? 42 : 0;
        },
        &names);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));

    ASSERT_EQ(mtar_rewind(&tar), 0);
    EXPECT_TRUE(mtar_eof_data(&tar));
    ASSERT_EQ(mtar_next(&tar), 0);
    EXPECT_STREQ(mtar_header(&tar)->name, "one");
    ASSERT_EQ(mtar_next(&tar), 0);
    ASSERT_EQ(mtar_next(&tar), 0);
    EXPECT_STREQ(mtar_header(&tar)->name, "three");
    EXPECT_EQ(mtar_next(&tar), MtarResultNullRecord);
}

} // namespace
