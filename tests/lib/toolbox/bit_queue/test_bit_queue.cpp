// Bit fields taken most significant bit first across byte boundaries, ending at the valid bit count.

#include "toolbox/bit_queue/bit_queue.h"

#include <gtest/gtest.h>

TEST(BitQueue, ReadsAcrossBytesAndStopsAtTheEnd) {
    const uint8_t bytes[] = {0xA5, 0x3C};
    BitQ q;
    bit_queue_init(&q, bytes, 16);
    EXPECT_EQ(q.size_bytes, 2u);
    EXPECT_EQ(bit_queue_read(&q, 3), 5u);
    EXPECT_EQ(bit_queue_read(&q, 7), 20u);
    EXPECT_FALSE(bit_queue_end(&q));
    EXPECT_EQ(bit_queue_read(&q, 6), 60u);
    EXPECT_TRUE(bit_queue_end(&q));
    EXPECT_EQ(bit_queue_read(&q, 4), 0u);
    EXPECT_EQ(q.bit_pos_total, 16u);
}

TEST(BitQueue, ShortReadHoldsOnlyTheAvailableBitsRightAligned) {
    const uint8_t bytes[] = {0xFF, 0xB0}; // 11 valid bits: 11111111 101
    BitQ q;
    bit_queue_init(&q, bytes, 11);
    EXPECT_EQ(q.size_bytes, 2u);
    EXPECT_EQ(bit_queue_read(&q, 6), 0x3Fu);
    EXPECT_EQ(bit_queue_read(&q, 8), 0x1Du); // 11 101: five bits left
    EXPECT_TRUE(bit_queue_end(&q));
}

TEST(BitQueue, ThirtyTwoBitRead) {
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    BitQ q;
    bit_queue_init(&q, bytes, 40);
    EXPECT_EQ(bit_queue_read(&q, 4), 0x1u);
    EXPECT_EQ(bit_queue_read(&q, 32), 0x23456789u);
    EXPECT_EQ(bit_queue_read(&q, 4), 0xAu);
}
