// The compressed stream decoders over a source in memory, on the device: heatshrink streams made by our
// encoder, gzip members made by zlib's deflate.

#include "lib/toolbox/device_run.h"
#include "test_data.h"

#include "toolbox/compress.h"
#include "heatshrink_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A source in memory, handed out in pieces of at most `piece` bytes; `fail_at` makes the read that
// would pass that offset fail.
struct MemorySource {
    Bytes data;
    size_t offset = 0;
    size_t piece = SIZE_MAX;
    size_t fail_at = SIZE_MAX;
    int calls = 0;
};

ssize_t memory_read(void* context, uint8_t* buffer, size_t size) {
    MemorySource* source = static_cast<MemorySource*>(context);
    source->calls++;
    size_t count = std::min({size, source->piece, source->data.size() - source->offset});
    if(source->offset + count > source->fail_at) {
        return -5;
    }
    if(count > 0) {
        memcpy(buffer, source->data.data() + source->offset, count);
    }
    source->offset += count;
    return static_cast<ssize_t>(count);
}

Bytes heatshrink_encoded(const Bytes& input, uint8_t window, uint8_t lookahead) {
    Bytes out(heatshrink_encode_bound(input.size()));
    size_t size = 0;
    EXPECT_TRUE(
        heatshrink_encode(input.data(), input.size(), window, lookahead, out.data(), out.size(), &size));
    out.resize(size);
    return out;
}

Bytes gzip_member(const Bytes& input, int level = 6) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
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

// Reads everything in pieces of `piece` bytes until a read returns 0 or fails; `failed` tells which.
Bytes read_all(CompressStreamDecoder* decoder, size_t piece, bool* failed) {
    Bytes out;
    Bytes buffer(piece);
    *failed = false;
    while(true) {
        const ssize_t got = compress_stream_decoder_read(decoder, buffer.data(), piece);
        if(got < 0) {
            *failed = true;
            return out;
        }
        if(got == 0) {
            return out;
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        if(static_cast<size_t>(got) < piece) {
            // A short read is the end; the next must say so.
            if(compress_stream_decoder_read(decoder, buffer.data(), piece) != 0) {
                *failed = true;
            }
            return out;
        }
    }
}

TEST(CompressHeatshrink, DecodesOurEncoderInAnyPieces) {
    run_on_device([] {
        struct Case {
            uint8_t window, lookahead;
            uint16_t input_buffer;
            size_t size, piece, source_piece;
        };
        for(const Case& c : std::vector<Case>{{8, 4, 64, 5000, 1, SIZE_MAX},
                                              {10, 5, 16384, 70000, 512, 100},
                                              {4, 3, 1, 3000, 7, 1},
                                              {15, 14, 256, 100000, 3000, 4096},
                                              {11, 4, 512, 0, 512, SIZE_MAX}}) {
            SCOPED_TRACE(testing::Message() << "W" << int(c.window) << " L" << int(c.lookahead) << " size "
                                            << c.size << " piece " << c.piece);
            const Bytes plain = mixed_bytes(c.size, c.window);
            MemorySource source;
            source.data = heatshrink_encoded(plain, c.window, c.lookahead);
            source.piece = c.source_piece;
            CompressConfigHeatshrink config = {c.window, c.lookahead, c.input_buffer};
            CompressStreamDecoder* decoder =
                compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, memory_read, &source);
            // Exact pieces only: read the whole pieces, then the rest.
            Bytes out(plain.size());
            size_t done = 0;
            while(done + c.piece <= plain.size()) {
                ASSERT_EQ(compress_stream_decoder_read(decoder, out.data() + done, c.piece),
                          (ssize_t)c.piece);
                done += c.piece;
                ASSERT_EQ(compress_stream_decoder_tell(decoder), done);
            }
            if(done < plain.size()) {
                ASSERT_EQ(compress_stream_decoder_read(decoder, out.data() + done, plain.size() - done),
                          (ssize_t)(plain.size() - done));
            }
            EXPECT_EQ(out, plain);
            compress_stream_decoder_free(decoder);
        }
    });
}

TEST(CompressHeatshrink, ReadPastTheEndFailsAtOnceAndResetStartsOver) {
    const std::string console = run_on_device([] {
        const Bytes plain = mixed_bytes(812, 3);
        MemorySource source;
        source.data = heatshrink_encoded(plain, 8, 4);
        CompressConfigHeatshrink config = {8, 4, 64};
        CompressStreamDecoder* decoder =
            compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, memory_read, &source);
        Bytes buffer(512);
        ASSERT_EQ(compress_stream_decoder_read(decoder, buffer.data(), 512), 512);
        // 300 bytes remain: a 512-byte read is never delivered short (212 bytes are missing).
        EXPECT_EQ(compress_stream_decoder_read(decoder, buffer.data(), 512), -1);

        EXPECT_TRUE(compress_stream_decoder_reset(decoder));
        source.offset = 0;
        EXPECT_EQ(compress_stream_decoder_tell(decoder), 0u);
        EXPECT_TRUE(compress_stream_decoder_seek(decoder, 700));
        EXPECT_EQ(compress_stream_decoder_tell(decoder), 700u);
        const int calls = source.calls;
        EXPECT_TRUE(compress_stream_decoder_seek(decoder, 700));
        EXPECT_EQ(source.calls, calls) << "seeking to the current position reads nothing";
        ASSERT_EQ(compress_stream_decoder_read(decoder, buffer.data(), 112), 112);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 112), Bytes(plain.begin() + 700, plain.end()));
        EXPECT_FALSE(compress_stream_decoder_seek(decoder, 2000)) << "beyond the data";
        compress_stream_decoder_free(decoder);

        // A failing source fails the read.
        MemorySource failing;
        failing.data = heatshrink_encoded(mixed_bytes(5000, 4), 8, 4);
        failing.piece = 100;
        failing.fail_at = 250;
        decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, memory_read, &failing);
        Bytes big(5000);
        EXPECT_EQ(compress_stream_decoder_read(decoder, big.data(), big.size()), -1);
        compress_stream_decoder_free(decoder);
    });
    EXPECT_TRUE(has_log_line(console, 'E', "Compress", "hs_read: compressed data ended 212 bytes short"))
        << console;
    EXPECT_TRUE(has_log_line(console, 'E', "Compress", "hs_read: read_cb failed with -5")) << console;
}

TEST(CompressHeatshrink, ParameterBoundsAndMisuse) {
    run_on_device([] {
        struct Case {
            uint16_t window, lookahead;
            bool valid;
        };
        for(const Case& c : std::vector<Case>{{4, 3, true},
                                              {15, 14, true},
                                              {8, 4, true},
                                              {3, 2, false},
                                              {16, 4, false},
                                              {8, 8, false},
                                              {8, 2, false},
                                              {0, 0, false},
                                              {255, 4, false},
                                              {260, 4, false}}) {
            EXPECT_EQ(compress_heatshrink_parameters_valid(c.window, c.lookahead), c.valid)
                << c.window << "/" << c.lookahead;
        }
    });
    expect_crash([] {
        CompressConfigHeatshrink config = {16, 4, 64};
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, memory_read, nullptr);
    });
    expect_crash(
        [] { compress_stream_decoder_alloc(CompressTypeHeatshrink, nullptr, memory_read, nullptr); });
    expect_crash([] { compress_stream_decoder_alloc(CompressTypeMax, nullptr, memory_read, nullptr); },
                 "Unimplemented");
}

TEST(CompressGzip, DecodesMembersInAnyPiecesAndEndsWithZero) {
    run_on_device([] {
        const Bytes a = mixed_bytes(100000, 7);
        const Bytes b = mixed_bytes(3000, 8);
        struct Case {
            const char* name;
            Bytes compressed;
            Bytes plain;
        };
        Bytes two = gzip_member(a);
        const Bytes second = gzip_member(b, 9);
        two.insert(two.end(), second.begin(), second.end());
        Bytes both = a;
        both.insert(both.end(), b.begin(), b.end());
        Bytes with_empty = gzip_member({});
        const Bytes third = gzip_member(b, 0);
        with_empty.insert(with_empty.end(), third.begin(), third.end());
        for(const Case& c : std::vector<Case>{{"one member", gzip_member(a), a},
                                              {"two members", two, both},
                                              {"an empty member then a stored one", with_empty, b},
                                              {"empty", gzip_member({}), {}}}) {
            for(size_t piece : {1u, 512u, 4096u, 200000u}) {
                for(size_t source_piece : {size_t{1}, size_t{777}, SIZE_MAX}) {
                    if(piece == 1 && c.plain.size() > 10000 && source_piece == 1) {
                        continue; // slow and adds nothing
                    }
                    SCOPED_TRACE(testing::Message()
                                 << c.name << " piece " << piece << " source " << source_piece);
                    MemorySource source;
                    source.data = c.compressed;
                    source.piece = source_piece;
                    CompressStreamDecoder* decoder =
                        compress_stream_decoder_alloc(CompressTypeGzip, nullptr, memory_read, &source);
                    ASSERT_NE(decoder, nullptr);
                    bool failed = false;
                    EXPECT_EQ(read_all(decoder, piece, &failed), c.plain);
                    EXPECT_FALSE(failed);
                    EXPECT_EQ(compress_stream_decoder_tell(decoder), c.plain.size());
                    compress_stream_decoder_free(decoder);
                }
            }
        }

        // 300 bytes left: a 512-byte read returns 300, the next 0.
        MemorySource source;
        source.data = gzip_member(mixed_bytes(812, 9));
        CompressStreamDecoder* decoder =
            compress_stream_decoder_alloc(CompressTypeGzip, nullptr, memory_read, &source);
        Bytes buffer(512);
        EXPECT_EQ(compress_stream_decoder_read(decoder, buffer.data(), 512), 512);
        EXPECT_EQ(compress_stream_decoder_read(decoder, buffer.data(), 512), 300);
        EXPECT_EQ(compress_stream_decoder_read(decoder, buffer.data(), 512), 0);
        compress_stream_decoder_free(decoder);
    });
}

TEST(CompressGzip, SeekForwardResetAndBackwardSeekIsMisuse) {
    run_on_device([] {
        const Bytes plain = mixed_bytes(20000, 10);
        MemorySource source;
        source.data = gzip_member(plain);
        CompressStreamDecoder* decoder =
            compress_stream_decoder_alloc(CompressTypeGzip, nullptr, memory_read, &source);
        Bytes buffer(1000);
        ASSERT_EQ(compress_stream_decoder_read(decoder, buffer.data(), 1000), 1000);
        EXPECT_TRUE(compress_stream_decoder_seek(decoder, 5000));
        EXPECT_EQ(compress_stream_decoder_tell(decoder), 5000u);
        const int calls = source.calls;
        EXPECT_TRUE(compress_stream_decoder_seek(decoder, 5000));
        EXPECT_EQ(source.calls, calls);
        ASSERT_EQ(compress_stream_decoder_read(decoder, buffer.data(), 1000), 1000);
        EXPECT_EQ(buffer, Bytes(plain.begin() + 5000, plain.begin() + 6000));

        EXPECT_TRUE(compress_stream_decoder_reset(decoder));
        source.offset = 0;
        ASSERT_EQ(compress_stream_decoder_read(decoder, buffer.data(), 1000), 1000);
        EXPECT_EQ(buffer, Bytes(plain.begin(), plain.begin() + 1000));
        EXPECT_FALSE(compress_stream_decoder_seek(decoder, 30000)) << "beyond the data";
        compress_stream_decoder_free(decoder);
    });
    expect_crash([] {
        MemorySource source;
        source.data = gzip_member(mixed_bytes(3000, 11));
        CompressStreamDecoder* decoder =
            compress_stream_decoder_alloc(CompressTypeGzip, nullptr, memory_read, &source);
        Bytes buffer(2000);
        compress_stream_decoder_read(decoder, buffer.data(), buffer.size());
        compress_stream_decoder_seek(decoder, 1000);
    });
}

TEST(CompressGzip, TruncatedDataIsAnErrorNeverAShortSuccess) {
    const std::string console = run_on_device([] {
        const Bytes plain = mixed_bytes(30000, 12);
        const Bytes member = gzip_member(plain);
        for(size_t cut = 0; cut < member.size(); cut += (cut < 40 || cut + 40 > member.size()) ? 1 : 997) {
            SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << member.size());
            MemorySource source;
            source.data.assign(member.begin(), member.begin() + cut);
            CompressStreamDecoder* decoder =
                compress_stream_decoder_alloc(CompressTypeGzip, nullptr, memory_read, &source);
            bool failed = false;
            read_all(decoder, 4096, &failed);
            EXPECT_TRUE(failed);
            compress_stream_decoder_free(decoder);
        }
    });
    EXPECT_TRUE(has_log_line(console, 'E', "Compress", "gz_read: gzip data ends inside a member")) << console;
}

TEST(CompressGzip, CorruptDataFailsWithZlibsMessage) {
    const std::string console = run_on_device([] {
        const Bytes plain = mixed_bytes(20000, 13);
        const Bytes member = gzip_member(plain);
        // Every flipped byte either fails the read or (in header fields that nothing checks) leaves the
        // output unchanged: wrong data is never delivered as good.
        int failures = 0;
        for(size_t at = 0; at < member.size(); at += (at < 64 || at + 64 > member.size()) ? 1 : 101) {
            MemorySource source;
            source.data = member;
            source.data[at] ^= 0x10;
            CompressStreamDecoder* decoder =
                compress_stream_decoder_alloc(CompressTypeGzip, nullptr, memory_read, &source);
            bool failed = false;
            const Bytes out = read_all(decoder, 4096, &failed);
            EXPECT_TRUE(failed || out == plain) << "flipped byte " << at;
            failures += failed;
            compress_stream_decoder_free(decoder);
        }
        EXPECT_GT(failures, 0);

        // An invalid block type right after the 10-byte header.
        MemorySource source;
        source.data = member;
        source.data[10] = 0x07;
        CompressStreamDecoder* decoder =
            compress_stream_decoder_alloc(CompressTypeGzip, nullptr, memory_read, &source);
        Bytes buffer(512);
        EXPECT_EQ(compress_stream_decoder_read(decoder, buffer.data(), 512), -1);
        compress_stream_decoder_free(decoder);

        // Bytes after a member that are not another member.
        source.data = member;
        source.data.insert(source.data.end(), {'j', 'u', 'n', 'k'});
        source.offset = 0;
        decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, memory_read, &source);
        bool failed = false;
        read_all(decoder, 4096, &failed);
        EXPECT_TRUE(failed);
        compress_stream_decoder_free(decoder);
    });
    EXPECT_TRUE(has_log_line(console, 'E', "Compress", "gz_read: inflate returned -3 (invalid block type)"))
        << console;
    EXPECT_TRUE(has_log_line(console, 'E', "Compress", "gz_read: inflate returned -3 (incorrect data check)"))
        << console;
    EXPECT_TRUE(
        has_log_line(console, 'E', "Compress", "gz_read: inflate returned -3 (incorrect header check)"))
        << console;
}

} // namespace
