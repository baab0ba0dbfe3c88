// Run-length decoding over blocks: literal and repeated runs, and the limits of source and destination.

#include "toolbox/rle_encode/rle_encode.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Decoded {
    bool ok;
    std::vector<uint8_t> out;
};

// Decodes into `dest_len` bytes followed by a guard area that must stay untouched.
Decoded decode(const std::vector<uint8_t>& src, size_t dest_len, size_t blk) {
    std::vector<uint8_t> dest(dest_len + 16, 0xEE);
    size_t len = 12345;
    bool ok = rle_decompress(src.data(), src.size(), dest.data(), dest_len, blk, &len);
    for(size_t i = dest_len; i < dest.size(); i++) {
        EXPECT_EQ(dest[i], 0xEE) << "written past the destination at " << i;
    }
    Decoded d{ok, {}};
    if(ok) {
        d.out.assign(dest.begin(), dest.begin() + (long)len);
    }
    return d;
}

} // namespace

TEST(RleDecompress, LiteralThenRepeatedBlocks) {
    Decoded d = decode({0x83, 1, 2, 3, 4, 5, 6, 0x02, 0xAA, 0xBB}, 64, 2);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0xAA, 0xBB, 0xAA, 0xBB}));
}

TEST(RleDecompress, Cases) {
    struct Case {
        const char* what;
        std::vector<uint8_t> src;
        size_t dest_len;
        size_t blk;
        bool ok;
        std::vector<uint8_t> out;
    };
    const Case cases[] = {
        {"fill of single bytes", {0x04, 7}, 8, 1, true, {7, 7, 7, 7}},
        {"exactly fills the destination", {0x04, 7, 0x81, 9}, 5, 1, true, {7, 7, 7, 7, 9}},
        {"one byte too many", {0x04, 7, 0x82, 9, 9}, 5, 1, false, {}},
        {"repeat one block too many", {0x03, 1, 2, 3}, 8, 3, false, {}},
        {"literal cut short", {0x83, 1, 2}, 8, 1, false, {}},
        {"repeated block cut short", {0x02, 1, 2}, 8, 3, false, {}},
        {"zero-length runs", {0x00, 5, 0x80, 0x01, 6}, 8, 1, true, {6}},
        {"empty source", {}, 8, 1, true, {}},
        {"largest literal count", std::vector<uint8_t>(1, 0xFF), 200, 1, false, {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = decode(c.src, c.dest_len, c.blk);
        EXPECT_EQ(d.ok, c.ok);
        if(c.ok) {
            EXPECT_EQ(d.out, c.out);
        }
    }
}
