/*
 * Checks the buffer CRC against three references: the published check value, zlib, and its own
 * result when the data is split. The value returned by one call is passed as the start of the
 * next, and the tests depend on that chaining. The random buffers come from fixed seeds, so a
 * failure repeats.
 */
#include "test_data.h"
#include "toolbox/crc32_calc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

uint32_t zlib_crc(uint32_t crc, const std::vector<uint8_t>& data) {
    return static_cast<uint32_t>(crc32(crc, data.data(), static_cast<uInt>(data.size())));
}

TEST(Crc32CalcTest, GivesTheCheckValueOfTheStandardCrc) {
    // The CRC-32 of IEEE 802.3 over the nine digits "123456789" is 0xCBF43926.
    const std::string digits = "123456789";
    EXPECT_EQ(crc32_calc_buffer(0, digits.data(), digits.size()), 0xCBF43926u);
}

TEST(Crc32CalcTest, EmptyBufferLeavesTheCrcAsItIs) {
    // With no bytes to process the running value must come back untouched, also for 0 and for all
    // bits set.
    for(uint32_t crc : {0u, 1u, 0xCBF43926u, 0xFFFFFFFFu}) {
        EXPECT_EQ(crc32_calc_buffer(crc, "", 0), crc);
    }
}

TEST(Crc32CalcTest, MatchesZlibOnAnyData) {
    std::vector<std::vector<uint8_t>> buffers = {
        std::vector<uint8_t>(1, 0x00),
        std::vector<uint8_t>(1, 0xFF),
        std::vector<uint8_t>(4096, 0x00),
        std::vector<uint8_t>(4096, 0xFF),
    };
    // The sizes sit on both sides of 16 bytes and just past 64 KiB, where block-wise code tends to
    // change path.
    for(size_t size : {1u, 2u, 3u, 15u, 16u, 17u, 255u, 512u, 1000u, 65537u}) {
        buffers.push_back(random_bytes(size, static_cast<uint32_t>(size)));
    }
    for(const auto& data : buffers) {
        for(uint32_t start : {0u, 0x12345678u}) {
            EXPECT_EQ(crc32_calc_buffer(start, data.data(), data.size()), zlib_crc(start, data))
                << "size " << data.size() << " start " << start;
        }
    }
}

TEST(Crc32CalcTest, PiecesGiveTheSameValueAsTheWhole) {
    const std::vector<uint8_t> data = random_bytes(777, 7);
    const uint32_t whole = crc32_calc_buffer(0, data.data(), data.size());
    // Both ends are included, so the first piece is empty at split 0 and the second at split 777.
    for(size_t split = 0; split <= data.size(); split++) {
        const uint32_t first = crc32_calc_buffer(0, data.data(), split);
        ASSERT_EQ(crc32_calc_buffer(first, data.data() + split, data.size() - split), whole)
            << "split " << split;
    }
    // Byte by byte, as a reader with the smallest chunks would feed it.
    uint32_t crc = 0;
    for(uint8_t byte : data) {
        crc = crc32_calc_buffer(crc, &byte, 1);
    }
    EXPECT_EQ(crc, whole);
}

} // namespace
