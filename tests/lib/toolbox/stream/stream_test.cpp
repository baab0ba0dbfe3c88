// Streams: the generic operations over a stream kind of the test's own (which records what is asked of
// it), and the file and buffered file streams on a simulated card, the buffered one checked against a
// model of the file through random sequences of operations.

#include "applications/services/storage/storage_test.h"
#include "test_data.h"
#include "lib/toolbox/device_run.h"

#include "toolbox/stream/buffered_file_stream.h"
#include "toolbox/stream/file_stream.h"
#include "stream_i.h"

#include <random>
#include <string>
#include <vector>

namespace {

// A stream over a byte vector that records the sizes of its reads and writes.
struct MemoryStream {
    Stream base;
    std::string data;
    size_t pos = 0;
    std::vector<size_t> reads;
    std::vector<size_t> writes;
    size_t write_limit = SIZE_MAX; // bytes it accepts in all
};

MemoryStream* mem(Stream* s) {
    return reinterpret_cast<MemoryStream*>(s);
}

const StreamVTable memory_vtable = {
    [](Stream*) {},
    [](Stream* s) { return mem(s)->pos >= mem(s)->data.size(); },
    [](Stream* s) {
        mem(s)->data.clear();
        mem(s)->pos = 0;
    },
    [](Stream* s, int32_t offset, StreamOffset type) {
        const int64_t base = type == StreamOffsetFromStart ? 0
                             : type == StreamOffsetFromEnd ? (int64_t)mem(s)->data.size()
                                                           : (int64_t)mem(s)->pos;
        const int64_t target = base + offset;
        if(target < 0 || target > (int64_t)mem(s)->data.size()) {
            return false;
        }
        mem(s)->pos = (size_t)target;
        return true;
    },
    [](Stream* s) { return mem(s)->pos; },
    [](Stream* s) { return mem(s)->data.size(); },
    [](Stream* s, const uint8_t* data, size_t size) {
        MemoryStream* m = mem(s);
        m->writes.push_back(size);
        size = std::min(size, m->write_limit);
        m->write_limit -= size;
        if(m->pos + size > m->data.size()) {
            m->data.resize(m->pos + size);
        }
        memcpy(m->data.data() + m->pos, data, size);
        m->pos += size;
        return size;
    },
    [](Stream* s, uint8_t* data, size_t size) {
        MemoryStream* m = mem(s);
        m->reads.push_back(size);
        size = std::min(size, m->data.size() - m->pos);
        memcpy(data, m->data.data() + m->pos, size);
        m->pos += size;
        return size;
    },
    [](Stream*, size_t, StreamWriteCB, void*) { return false; },
};

MemoryStream memory_stream(const std::string& data) {
    MemoryStream m;
    m.base.vtable = &memory_vtable;
    m.data = data;
    return m;
}

std::string read_line(Stream* s, bool* got) {
    ZeliString* line = zeli_string_alloc();
    *got = stream_read_line(s, line);
    std::string out = zeli_string_get_cstr(line);
    zeli_string_free(line);
    return out;
}

TEST(StreamGeneric, LinesSearchesAndCopies) {
    run_on_device([] {
        // Lines: CR dropped, LF kept, a last line without LF, then false.
        MemoryStream m = memory_stream("a\r\nb");
        bool got = false;
        EXPECT_EQ(read_line(&m.base, &got), "a\n");
        EXPECT_TRUE(got);
        EXPECT_EQ(m.pos, 3u) << "just after the LF";
        EXPECT_EQ(read_line(&m.base, &got), "b");
        EXPECT_TRUE(got);
        EXPECT_EQ(read_line(&m.base, &got), "");
        EXPECT_FALSE(got);
        // A line longer than a chunk.
        const std::string long_line = std::string(100, 'x') + "\n" + "y\n";
        MemoryStream l = memory_stream(long_line);
        EXPECT_EQ(read_line(&l.base, &got), std::string(100, 'x') + "\n");
        EXPECT_EQ(read_line(&l.base, &got), "y\n");

        // Forward: the byte at the position is skipped; backward: only bytes before the position count.
        MemoryStream s = memory_stream("x\nabc\ndef" + std::string(70, '-') + "\n");
        s.pos = 1;
        EXPECT_TRUE(stream_seek_to_char(&s.base, '\n', StreamDirectionForward));
        EXPECT_EQ(s.pos, 5u);
        EXPECT_TRUE(stream_seek_to_char(&s.base, '\n', StreamDirectionForward));
        EXPECT_EQ(s.pos, s.data.size() - 1) << "found across chunks";
        EXPECT_FALSE(stream_seek_to_char(&s.base, '\n', StreamDirectionForward));
        EXPECT_EQ(s.pos, s.data.size() - 1) << "a failed search keeps the position";
        s.pos = 6; // just after the LF at 5
        EXPECT_TRUE(stream_seek_to_char(&s.base, '\n', StreamDirectionBackward));
        EXPECT_EQ(s.pos, 5u);
        EXPECT_TRUE(stream_seek_to_char(&s.base, '\n', StreamDirectionBackward));
        EXPECT_EQ(s.pos, 1u);
        EXPECT_FALSE(stream_seek_to_char(&s.base, '\n', StreamDirectionBackward));
        EXPECT_EQ(s.pos, 1u);
        s.pos = s.data.size();
        EXPECT_TRUE(stream_seek_to_char(&s.base, 'f', StreamDirectionBackward)) << "found across chunks";
        EXPECT_EQ(s.pos, 8u);
        EXPECT_FALSE(stream_seek_to_char(&s.base, 'q', StreamDirectionBackward));
        EXPECT_EQ(s.pos, 8u);

        // Copies go in chunks of 512; a short write ends the copy, counting whole chunks only.
        MemoryStream from = memory_stream(std::string(1300, 'c'));
        MemoryStream to = memory_stream("");
        EXPECT_EQ(stream_copy(&from.base, &to.base, 1300), 1300u);
        EXPECT_EQ(from.reads, (std::vector<size_t>{512, 512, 276}));
        EXPECT_EQ(to.data, from.data);
        from.pos = 0;
        MemoryStream limited = memory_stream("");
        limited.write_limit = 700;
        EXPECT_EQ(stream_copy(&from.base, &limited.base, 1300), 512u);
        from.pos = 1000;
        MemoryStream rest = memory_stream("");
        EXPECT_EQ(stream_copy(&from.base, &rest.base, 1300), 0u) << "the source ran short";
    });
}

class StreamOnCard : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        make_card();
    }
};

TEST_F(StreamOnCard, FileStreamSeekRulesAndClean) {
    put("/ext/f.bin", test_pattern(100, 1));
    run([](Storage* storage) {
        Stream* s = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(s, "/ext/f.bin", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        struct Case {
            int32_t offset;
            StreamOffset type;
            bool result;
            size_t position;
        };
        for(const Case& c : std::vector<Case>{{-1, StreamOffsetFromStart, false, 0},
                                              {50, StreamOffsetFromStart, true, 50},
                                              {10, StreamOffsetFromCurrent, true, 60},
                                              {-61, StreamOffsetFromCurrent, false, 0},
                                              {101, StreamOffsetFromStart, false, 100},
                                              {-3, StreamOffsetFromEnd, true, 97},
                                              {1, StreamOffsetFromEnd, false, 100},
                                              {100, StreamOffsetFromStart, true, 100},
                                              {5, static_cast<StreamOffset>(3), false, 0}}) {
            EXPECT_EQ(stream_seek(s, c.offset, c.type), c.result) << c.offset << " type " << c.type;
            EXPECT_EQ(stream_tell(s), c.position) << c.offset << " type " << c.type;
        }
        EXPECT_EQ(stream_size(s), 100u);
        stream_clean(s);
        EXPECT_EQ(stream_size(s), 0u);
        EXPECT_TRUE(stream_eof(s));
        EXPECT_TRUE(file_stream_close(s));
        stream_free(s);
    });
    EXPECT_EQ(card_read_file(image, "/ext/f.bin"), std::vector<uint8_t>{});
}

// Writes the bytes "INSERT" when given as the callback.
bool write_insert(Stream* stream, void* context) {
    const char* text = static_cast<const char*>(context);
    return stream_write(stream, reinterpret_cast<const uint8_t*>(text), strlen(text)) == strlen(text);
}

TEST_F(StreamOnCard, DeleteAndInsertReplacesARangeInPlace) {
    const std::string twenty = "0123456789abcdefghij";
    put("/ext/f.txt", std::vector<uint8_t>(twenty.begin(), twenty.end()));
    put("/ext/g.txt", std::vector<uint8_t>(twenty.begin(), twenty.end()));
    // A scratch file of that name exists already: the next free name is taken.
    put("/ext/.scratch.pad", {'k', 'e', 'e', 'p'});
    run([](Storage* storage) {
        for(bool buffered : {false, true}) {
            Stream* s = buffered ? buffered_file_stream_alloc(storage) : file_stream_alloc(storage);
            const char* path = buffered ? "/ext/g.txt" : "/ext/f.txt";
            ASSERT_TRUE(buffered ? buffered_file_stream_open(s, path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING)
                                 : file_stream_open(s, path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
            uint8_t skip[10];
            ASSERT_EQ(stream_read(s, skip, 10), 10u);
            char text[] = "VWXYZ";
            EXPECT_TRUE(stream_delete_and_insert(s, 3, write_insert, text)) << buffered;
            EXPECT_EQ(stream_size(s), 22u);
            EXPECT_EQ(stream_tell(s), 15u);
            // Deleting more than is left deletes up to the end; no callback inserts nothing.
            EXPECT_TRUE(stream_delete_and_insert(s, 100, nullptr, nullptr));
            EXPECT_EQ(stream_size(s), 15u);
            EXPECT_EQ(stream_tell(s), 15u);
            EXPECT_TRUE(buffered ? buffered_file_stream_close(s) : file_stream_close(s));
            stream_free(s);
            EXPECT_FALSE(storage_file_exists(storage, "/ext/.scratch1.pad")) << "the scratch file is removed";
        }
    });
    const std::string expected = "0123456789VWXYZ";
    EXPECT_EQ(card_read_file(image, "/ext/f.txt"), std::vector<uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(card_read_file(image, "/ext/g.txt"), std::vector<uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(card_read_file(image, "/ext/.scratch.pad"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(StreamOnCard, BufferedStreamReadsByteByByteAndLineByLine) {
    const std::vector<uint8_t> data = test_pattern(2500, 3);
    put("/ext/b.bin", data);
    std::string lines;
    for(int i = 0; i < 200; i++) {
        lines += "line " + std::to_string(i) + (i % 3 ? "\r\n" : "\n");
    }
    put("/ext/l.txt", std::vector<uint8_t>(lines.begin(), lines.end()));
    run([&](Storage* storage) {
        Stream* s = buffered_file_stream_alloc(storage);
        ASSERT_TRUE(buffered_file_stream_open(s, "/ext/b.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        std::vector<uint8_t> back;
        uint8_t byte = 0;
        while(stream_read(s, &byte, 1) == 1) {
            back.push_back(byte);
            EXPECT_EQ(stream_tell(s), back.size());
        }
        EXPECT_EQ(back, data);
        EXPECT_TRUE(stream_eof(s));
        EXPECT_TRUE(buffered_file_stream_close(s));

        ASSERT_TRUE(buffered_file_stream_open(s, "/ext/l.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        ZeliString* line = zeli_string_alloc();
        int count = 0;
        while(stream_read_line(s, line)) {
            EXPECT_EQ(std::string(zeli_string_get_cstr(line)), "line " + std::to_string(count) + "\n");
            count++;
        }
        EXPECT_EQ(count, 200);
        // Backwards from the end, as the resources manifest reader walks it.
        EXPECT_TRUE(stream_seek(s, 0, StreamOffsetFromEnd));
        EXPECT_TRUE(stream_seek_to_char(s, '\n', StreamDirectionBackward));
        EXPECT_TRUE(stream_seek_to_char(s, '\n', StreamDirectionBackward));
        EXPECT_TRUE(stream_seek(s, 1, StreamOffsetFromCurrent));
        EXPECT_TRUE(stream_read_line(s, line));
        EXPECT_EQ(std::string(zeli_string_get_cstr(line)), "line 199\n");
        zeli_string_free(line);
        EXPECT_TRUE(buffered_file_stream_close(s));
        stream_free(s);
    });
}

// The file and position that the buffered stream must show, with the file stream's seek rules.
struct Model {
    std::string data;
    size_t pos = 0;
    bool seek(int32_t offset, StreamOffset type) {
        const int64_t base = type == StreamOffsetFromStart ? 0
                             : type == StreamOffsetFromEnd ? (int64_t)data.size()
                                                           : (int64_t)pos;
        const int64_t target = base + offset;
        if(target < 0) {
            pos = 0;
            return false;
        }
        if(target > (int64_t)data.size()) {
            pos = data.size();
            return false;
        }
        pos = (size_t)target;
        return true;
    }
};

TEST_F(StreamOnCard, BufferedStreamMatchesAModelThroughRandomOperations) {
    const std::vector<uint8_t> initial = test_pattern(5000, 4);
    put("/ext/r.bin", initial);
    std::string final_model;
    for(uint32_t seed : {1u, 2u, 3u}) {
        std::string model_data(initial.begin(), initial.end());
        run([&, seed](Storage* storage) {
            std::mt19937 random(seed);
            Stream* s = buffered_file_stream_alloc(storage);
            ASSERT_TRUE(buffered_file_stream_open(s, "/ext/r.bin", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
            Model model{model_data, 0};
            for(int step = 0; step < 400; step++) {
                const uint32_t op = random() % 10;
                std::string what = "step " + std::to_string(step) + " seed " + std::to_string(seed);
                if(op < 3) {
                    const size_t n = random() % 2 ? random() % 40 : random() % 3000;
                    std::vector<uint8_t> buffer(n + 1);
                    const size_t got = stream_read(s, buffer.data(), n);
                    const size_t want = std::min(n, model.data.size() - model.pos);
                    ASSERT_EQ(got, want) << what << " read " << n;
                    ASSERT_EQ(std::string(buffer.begin(), buffer.begin() + got),
                              model.data.substr(model.pos, want))
                        << what;
                    model.pos += want;
                } else if(op < 5) {
                    const size_t n = random() % 2 ? random() % 40 : random() % 2500;
                    std::string bytes(n, 0);
                    for(char& c : bytes) {
                        c = static_cast<char>(random());
                    }
                    ASSERT_EQ(stream_write(s, reinterpret_cast<const uint8_t*>(bytes.data()), n), n) << what;
                    if(model.pos + n > model.data.size()) {
                        model.data.resize(model.pos + n);
                    }
                    model.data.replace(model.pos, n, bytes);
                    model.pos += n;
                } else if(op < 8) {
                    const StreamOffset type = static_cast<StreamOffset>(random() % 3);
                    const int32_t offset = static_cast<int32_t>(random() % 3000) - 1500;
                    ASSERT_EQ(stream_seek(s, offset, type), model.seek(offset, type))
                        << what << " seek " << offset << " type " << type;
                } else if(op == 8) {
                    ASSERT_TRUE(buffered_file_stream_sync(s)) << what;
                } else {
                    ASSERT_EQ(stream_size(s), model.data.size()) << what;
                }
                ASSERT_EQ(stream_tell(s), model.pos) << what;
            }
            EXPECT_TRUE(buffered_file_stream_close(s));
            stream_free(s);
            // Written through on close: read back through a plain file.
            const std::vector<uint8_t> back = read_all(storage, "/ext/r.bin");
            EXPECT_EQ(std::string(back.begin(), back.end()), model.data);
            // The next run starts from what this one left.
            write_all(storage, "/ext/r.bin", initial);
        });
    }
}

TEST_F(StreamOnCard, BufferedStreamFreeKeepsPendingWrites) {
    run([](Storage* storage) {
        Stream* s = buffered_file_stream_alloc(storage);
        ASSERT_TRUE(buffered_file_stream_open(s, "/ext/w.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(stream_write(s, reinterpret_cast<const uint8_t*>("pending"), 7), 7u);
        EXPECT_EQ(stream_size(s), 7u);
        stream_free(s);
    });
    EXPECT_EQ(card_read_file(image, "/ext/w.txt"), (std::vector<uint8_t>{'p', 'e', 'n', 'd', 'i', 'n', 'g'}));
}

TEST_F(StreamOnCard, MisuseStopsTheSystem) {
    FirmwareRun result = storage_run(
        [](Storage* storage) {
            Stream* s = buffered_file_stream_alloc(storage);
            file_stream_open(s, "/ext/x", FSAM_READ, FSOM_OPEN_EXISTING);
        },
        {.device_folder = folder});
    EXPECT_TRUE(result.crashed);
    EXPECT_TRUE(result.console_has("[CRASH][Test] zeli_check failed")) << result.console;
}

} // namespace
