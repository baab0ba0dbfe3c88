/*
 * Tests the streaming decoder with hand-built bit streams, with output of the matching encoder and
 * with random bytes. Most tests go through a helper that sinks a piece of input, polls until
 * nothing more is ready, repeats until the input is used up and then asks whether the stream is
 * finished. The pieces on both sides vary, because the output must not depend on how the data is
 * cut. Other tests call the decoder directly to pin down its return values, its memory use and its
 * handling of null arguments.
 */
#include "toolbox/heatshrink/heatshrink_decoder.h"
#include "heatshrink_encoder.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a stream bit by bit, most significant bit first, padding the last byte with zeros.
class BitStream {
  public:
    // Appends the low `count` bits of `value`, highest first; bits above them are ignored. On an
    // empty stream bits(5, 3) gives the byte 0xA0. Returning the object lets the symbols be
    // chained.
    BitStream& bits(uint32_t value, int count) {
        for(int bit = count - 1; bit >= 0; bit--) {
            // A byte is added only when the next bit needs it, so back() below is the byte being
            // filled and a full last byte gets no empty one after it.
            if(used_ % 8 == 0) {
                bytes_.push_back(0);
            }
            if((value >> bit) & 1) {
                bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
            }
            used_++;
        }
        return *this;
    }
    // A literal is a 1 bit and then the byte, nine bits in all. literal('A') alone gives 0xA0
    // 0x80, the last seven bits being padding.
    BitStream& literal(uint8_t byte) {
        return bits(1, 1).bits(byte, 8);
    }
    BitStream& literals(const std::string& text) {
        for(char c : text) {
            literal(static_cast<uint8_t>(c));
        }
        return *this;
    }
    // A back-reference is a 0 bit, then distance and count, each stored less one so that the full
    // 2^W and 2^L fit. backref(2, 5, 8, 4) writes 0, 00000001 and 0100. Both arguments must be at
    // least 1, as 0 would wrap around.
    BitStream& backref(uint32_t distance, uint32_t count, int window_sz2, int lookahead_sz2) {
        return bits(0, 1).bits(distance - 1, window_sz2).bits(count - 1, lookahead_sz2);
    }
    Bytes bytes() const {
        return bytes_;
    }

  private:
    Bytes bytes_;
    // Counts bits, not bytes; the remainder by 8 is the place of the next bit within its byte.
    size_t used_ = 0;
};

// `finished` is what the decoder says after the last poll. It stays false when the decoder could
// not be allocated.
struct DecodeResult {
    Bytes output;
    bool finished = false;
};

// Feeds `input` in pieces of `sink_piece` bytes and polls into pieces of `poll_piece` bytes, checking
// the poll contract on the way.
DecodeResult decode(const Bytes& input, uint8_t window_sz2, uint8_t lookahead_sz2,
                    size_t input_buffer_size = 64, size_t sink_piece = 4096, size_t poll_piece = 4096) {
    DecodeResult result;
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(input_buffer_size, window_sz2, lookahead_sz2);
    EXPECT_NE(decoder, nullptr);
    if(!decoder) {
        return result;
    }
    Bytes piece(poll_piece);
    size_t offset = 0;
    // The body runs once even for empty input, so a sink of zero bytes and a poll on an idle
    // decoder are covered too.
    do {
        size_t consumed = 0;
        const size_t size = std::min(sink_piece, input.size() - offset);
        EXPECT_TRUE(heatshrink_decoder_sink(decoder, input.data() + offset, size, &consumed));
        EXPECT_LE(consumed, size);
        // The sink may take less than it was offered. Only the consumed part is skipped, and the
        // rest is offered again after the polls have made room.
        offset += consumed;
        bool more = true;
        // Draining until poll returns false matters: output left pending would keep the finish
        // call below from returning true.
        while(more) {
            size_t produced = 0;
            more = heatshrink_decoder_poll(decoder, piece.data(), piece.size(), &produced);
            EXPECT_LE(produced, piece.size());
            // "More" is only reported for a full output.
            if(more) {
                EXPECT_EQ(produced, piece.size());
            }
            result.output.insert(result.output.end(), piece.begin(), piece.begin() + produced);
        }
    } while(offset < input.size());
    result.finished = heatshrink_decoder_finish(decoder);
    heatshrink_decoder_free(decoder);
    return result;
}

Bytes encode(const Bytes& input, uint8_t window_sz2, uint8_t lookahead_sz2) {
    // The encoder needs the worst-case size up front; the buffer is cut to the written size
    // afterwards.
    Bytes output(heatshrink_encode_bound(input.size()));
    size_t size = 0;
    EXPECT_TRUE(heatshrink_encode(input.data(), input.size(), window_sz2, lookahead_sz2, output.data(),
                                  output.size(), &size));
    output.resize(size);
    return output;
}

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TEST(HeatshrinkDecoderTest, AllocRejectsParametersOutOfRange) {
    struct Case {
        size_t input_buffer_size;
        uint8_t window_sz2;
        uint8_t lookahead_sz2;
        bool valid;
    };
    // The rows mark the edges of the valid range: a window of 4 to 15 bits, and a lookahead of at
    // least 3 bits but smaller than the window. So 4/3 and 15/14 pass, while 4/4, 8/2 and 16/8
    // fail.
    const Case cases[] = {
        {64, 4, 3, true},    {64, 15, 14, true}, {64, 8, 4, true},    {1, 10, 9, true},  {64, 3, 2, false},
        {64, 16, 8, false},  {64, 8, 2, false},  {64, 8, 8, false},   {64, 4, 4, false}, {64, 15, 15, false},
        {64, 255, 3, false}, {0, 8, 4, false},   {64, 10, 11, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "buffer " << c.input_buffer_size << " W " << int{c.window_sz2}
                                        << " L " << int{c.lookahead_sz2});
        // The parameter check does not see the buffer size. The row with size 0 has valid bits, so
        // the check passes and only the allocation is refused.
        EXPECT_EQ(heatshrink_decoder_parameters_valid(c.window_sz2, c.lookahead_sz2),
                  c.valid || c.input_buffer_size == 0);
        HeatshrinkDecoder* decoder =
            heatshrink_decoder_alloc(c.input_buffer_size, c.window_sz2, c.lookahead_sz2);
        EXPECT_EQ(decoder != nullptr, c.valid);
        // For the refused rows this frees a null pointer, which has to be harmless.
        heatshrink_decoder_free(decoder);
    }
}

TEST(HeatshrinkDecoderTest, DecodesHandMadeStreams) {
    struct Case {
        const char* name;
        uint8_t window_sz2;
        uint8_t lookahead_sz2;
        Bytes stream;
        Bytes expected;
    };
    // Exactly as long as the window of 4 bits, so distance 16 reaches its oldest byte.
    std::string sixteen = "0123456789abcdef";
    // A copy may read bytes it has just written: "ab" with distance 2 and count 5 repeats into
    // "abababa". In the last case the first copy gives "ababab"; distance 3 then starts at its
    // second "bab" and repeats that twice. Distance 307 is the 7 bytes of "hello, " plus 300 dots,
    // and the widest count, 2^14 = 16384, follows one literal, hence 16385 bytes.
    const Case cases[] = {
        {"one literal", 8, 4, BitStream().literal('A').bytes(), text_bytes("A")},
        {"overlapping copy", 8, 4, BitStream().literals("ab").backref(2, 5, 8, 4).bytes(),
         text_bytes("abababa")},
        {"run of one byte", 4, 3, BitStream().literal('z').backref(1, 8, 4, 3).bytes(),
         text_bytes("zzzzzzzzz")},
        {"reference before the start reads zeros", 4, 3, BitStream().backref(3, 2, 4, 3).literal('x').bytes(),
         Bytes{0, 0, 'x'}},
        {"largest distance and count of the smallest window", 4, 3,
         BitStream().literals(sixteen).backref(16, 8, 4, 3).bytes(), text_bytes(sixteen + "01234567")},
        {"distance field across bytes", 9, 5,
         BitStream().literals("hello, ").literals(std::string(300, '.')).backref(307, 5, 9, 5).bytes(),
         text_bytes("hello, " + std::string(300, '.') + "hello")},
        {"widest fields", 15, 14, BitStream().literal(7).backref(1, 16384, 15, 14).bytes(), Bytes(16385, 7)},
        {"copy of a copy", 8, 4, BitStream().literals("ab").backref(2, 4, 8, 4).backref(3, 6, 8, 4).bytes(),
         text_bytes("abababbabbab")},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for(size_t poll_piece : {size_t{1}, size_t{3}, size_t{4096}}) {
            // Sinking one byte at a time splits each symbol over several calls, since even a
            // literal takes nine bits.
            const DecodeResult result = decode(c.stream, c.window_sz2, c.lookahead_sz2, 64, 1, poll_piece);
            EXPECT_EQ(result.output, c.expected) << "poll piece " << poll_piece;
            EXPECT_TRUE(result.finished);
        }
    }
}

TEST(HeatshrinkDecoderTest, RoundTripsForSeveralWindowsAndLookaheads) {
    const std::pair<uint8_t, uint8_t> parameters[] = {{4, 3},  {5, 4},  {8, 4},  {9, 8},  {10, 5},
                                                      {12, 3}, {13, 6}, {15, 4}, {15, 14}};
    // 70000 bytes are more than twice the largest window of 32768, so the window has to wrap. The
    // random bytes barely compress and exercise literals, the zeros exercise long runs.
    const Bytes fixtures[] = {
        Bytes{},
        Bytes{42},
        Bytes(20000, 0),
        mixed_bytes(70000, 1),
        random_bytes(5000, 2),
        text_bytes("this is a test, this is only a test, a test of the update"),
    };
    for(const auto& [window_sz2, lookahead_sz2] : parameters) {
        for(const Bytes& input : fixtures) {
            SCOPED_TRACE(testing::Message() << "W " << int{window_sz2} << " L " << int{lookahead_sz2}
                                            << " size " << input.size());
            const Bytes encoded = encode(input, window_sz2, lookahead_sz2);
            // The size picks out the run of zeros. The least favourable pair is 12/3, where 16
            // bits cover at most 8 bytes: about 5000 bytes, still below 20000 / 3 = 6666. Literals
            // alone would need 22500.
            if(input.size() == 20000) {
                // The fixtures must make the encoder use back-references for the test to mean anything.
                EXPECT_LT(encoded.size(), input.size() / 3);
            }
            const DecodeResult result = decode(encoded, window_sz2, lookahead_sz2, 256, 1000, 777);
            EXPECT_EQ(result.output, input);
            EXPECT_TRUE(result.finished);
        }
    }
}

TEST(HeatshrinkDecoderTest, AnyInputAndOutputPiecesGiveTheSameOutput) {
    const Bytes input = mixed_bytes(9000, 3);
    const Bytes encoded = encode(input, 11, 6);
    struct Pieces {
        size_t input_buffer_size;
        size_t sink_piece;
        size_t poll_piece;
    };
    // With 11 and 6 bits a back-reference takes 18 bits, more than a one-byte input buffer holds,
    // so the decoder must keep a half-read symbol between calls. The last row offers everything at
    // once.
    const Pieces pieces[] = {{1, 1, 1},    {1, 7, 2},       {5, 3, 63},   {5, 1000, 64},
                             {64, 64, 65}, {4096, 4096, 1}, {7, 2, 4096}, {16384, 100000, 100000}};
    for(const Pieces& p : pieces) {
        SCOPED_TRACE(testing::Message() << "buffer " << p.input_buffer_size << " sink " << p.sink_piece
                                        << " poll " << p.poll_piece);
        const DecodeResult result = decode(encoded, 11, 6, p.input_buffer_size, p.sink_piece, p.poll_piece);
        EXPECT_EQ(result.output, input);
        EXPECT_TRUE(result.finished);
    }
}

TEST(HeatshrinkDecoderTest, TruncatedInputGivesAPrefixAndIsNotFinished) {
    const Bytes input = mixed_bytes(3000, 4);
    const Bytes encoded = encode(input, 8, 4);
    ASSERT_GT(encoded.size(), 100u);
    for(size_t cut = 0; cut < encoded.size(); cut++) {
        const Bytes head(encoded.begin(), encoded.begin() + cut);
        const DecodeResult result = decode(head, 8, 4, 32, 13, 100);
        // Has to stop the test on failure, because the comparison below reads as many input bytes
        // as there are output bytes.
        ASSERT_LE(result.output.size(), input.size());
        EXPECT_TRUE(std::equal(result.output.begin(), result.output.end(), input.begin())) << "cut " << cut;
        // A cut between two symbols cannot be told from an end, so only the whole stream must finish.
        if(result.output.size() == input.size()) {
            EXPECT_TRUE(result.finished) << "cut " << cut;
        }
    }

    struct Case {
        const char* name;
        uint8_t window_sz2;
        uint8_t lookahead_sz2;
        Bytes stream;
    };
    // Each stream ends inside a symbol, and exactly on a byte boundary, so that no zero padding
    // can pass for the absent bits. The first keeps 7 of the 8 literal bits. The third is 1 + 12 +
    // 3 = 16 bits where the count needs 5, and the fourth 9 + 1 + 15 + 7 = 32 bits with half of a
    // 14-bit count.
    const Case cut_inside[] = {
        {"literal without its last bits", 8, 4, {BitStream().literal('A').bytes()[0]}},
        {"reference without its distance", 8, 4, Bytes{0x7F}},
        {"reference without its count", 12, 5, BitStream().bits(0, 1).bits(100, 12).bits(0, 3).bytes()},
        {"reference without the last bits of its count", 15, 14,
         BitStream().literal(1).bits(0, 1).bits(5, 15).bits(3, 7).bytes()},
    };
    for(const Case& c : cut_inside) {
        SCOPED_TRACE(c.name);
        const DecodeResult result = decode(c.stream, c.window_sz2, c.lookahead_sz2);
        EXPECT_FALSE(result.finished);
    }
}

TEST(HeatshrinkDecoderTest, PollReportsPendingOutputAndFinishWaitsForIt) {
    // Three literals and a copy of 8 bytes.
    const Bytes stream = BitStream().literals("xyz").backref(3, 8, 8, 4).bytes();
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(16, 8, 4);
    ASSERT_NE(decoder, nullptr);
    size_t consumed = 0;
    ASSERT_TRUE(heatshrink_decoder_sink(decoder, stream.data(), stream.size(), &consumed));
    ASSERT_EQ(consumed, stream.size());
    // The input is taken but not decoded yet, so the stream cannot be finished.
    EXPECT_FALSE(heatshrink_decoder_finish(decoder));

    uint8_t output[16] = {};
    size_t produced = 0;
    // Room for five bytes takes the three literals and the first two of the copy, so the decoder
    // has to remember where it stopped inside the copy.
    EXPECT_TRUE(heatshrink_decoder_poll(decoder, output, 5, &produced));
    EXPECT_EQ(produced, 5u);
    EXPECT_FALSE(heatshrink_decoder_finish(decoder)) << "six bytes of the copy are still pending";
    // With no room at all, poll still reports the pending bytes and must not lose them.
    EXPECT_TRUE(heatshrink_decoder_poll(decoder, output + 5, 0, &produced));
    EXPECT_EQ(produced, 0u);
    // There is room for 11 bytes and only 6 are left, so the output does not fill up and the
    // answer is false.
    EXPECT_FALSE(heatshrink_decoder_poll(decoder, output + 5, 11, &produced));
    EXPECT_EQ(produced, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(output), 11), "xyzxyzxyzxy");
    EXPECT_TRUE(heatshrink_decoder_finish(decoder));
    heatshrink_decoder_free(decoder);
}

TEST(HeatshrinkDecoderTest, SinkStopsAtAFullBuffer) {
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(4, 8, 4);
    ASSERT_NE(decoder, nullptr);
    // Six literals are 54 bits, so 7 bytes against an input buffer of 4.
    const Bytes stream = BitStream().literals("abcdef").bytes();
    // Starts at a value the sink could not report, to prove that it gets written.
    size_t consumed = 99;
    EXPECT_TRUE(heatshrink_decoder_sink(decoder, stream.data(), stream.size(), &consumed));
    EXPECT_EQ(consumed, 4u);
    // A full buffer refuses new bytes with false and a count of 0, yet a sink of zero bytes right
    // after it succeeds.
    EXPECT_FALSE(heatshrink_decoder_sink(decoder, stream.data() + 4, stream.size() - 4, &consumed));
    EXPECT_EQ(consumed, 0u);
    EXPECT_TRUE(heatshrink_decoder_sink(decoder, stream.data(), 0, &consumed));

    // Decoding the first literals frees the buffer again, including the byte taken only in part.
    uint8_t output[8];
    size_t produced = 0;
    EXPECT_FALSE(heatshrink_decoder_poll(decoder, output, sizeof(output), &produced));
    // Four bytes are 32 bits: three literals use 27, and the other 5 belong to the fourth, which
    // waits for the next sink.
    EXPECT_EQ(produced, 3u);
    EXPECT_TRUE(heatshrink_decoder_sink(decoder, stream.data() + 4, stream.size() - 4, &consumed));
    EXPECT_EQ(consumed, stream.size() - 4);
    size_t more = 0;
    // Writes behind the first three bytes. Here `more` is a byte count, not the flag returned by
    // poll.
    EXPECT_FALSE(heatshrink_decoder_poll(decoder, output + produced, sizeof(output) - produced, &more));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(output), produced + more), "abcdef");
    EXPECT_TRUE(heatshrink_decoder_finish(decoder));
    heatshrink_decoder_free(decoder);
}

TEST(HeatshrinkDecoderTest, ResetForgetsInputAndWindow) {
    const Bytes first = BitStream().literals("QRSTUVWX").bytes();
    // A reference to bytes before the start must read zeros, not the previous stream's bytes.
    const Bytes second = BitStream().backref(4, 4, 8, 4).literal('!').bytes();
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(64, 8, 4);
    ASSERT_NE(decoder, nullptr);
    size_t consumed = 0;
    uint8_t output[16];
    size_t produced = 0;
    ASSERT_TRUE(heatshrink_decoder_sink(decoder, first.data(), first.size(), &consumed));
    // Stops after five of the eight literals, so the reset meets unread input as well as a used
    // window.
    heatshrink_decoder_poll(decoder, output, 5, &produced);
    EXPECT_EQ(produced, 5u);

    heatshrink_decoder_reset(decoder);
    // A reset decoder is in the same state as one that has had no input, and that counts as
    // finished.
    EXPECT_TRUE(heatshrink_decoder_finish(decoder));
    ASSERT_TRUE(heatshrink_decoder_sink(decoder, second.data(), second.size(), &consumed));
    EXPECT_FALSE(heatshrink_decoder_poll(decoder, output, sizeof(output), &produced));
    EXPECT_EQ(Bytes(output, output + produced), (Bytes{0, 0, 0, 0, '!'}));
    EXPECT_TRUE(heatshrink_decoder_finish(decoder));
    heatshrink_decoder_free(decoder);
}

// Reached through the context pointer of the allocator callbacks, so it must outlive the decoder.
struct CountingAllocator {
    size_t allocations = 0;
    size_t frees = 0;
    size_t largest = 0;
};

TEST(HeatshrinkDecoderTest, TakesOneBoundedBlockFromTheGivenAllocator) {
    CountingAllocator counts;
    // The fields are the allocation function, the free function and the context handed to both.
    HeatshrinkAllocator allocator = {
        [](size_t size, void* context) -> void* {
            auto* c = static_cast<CountingAllocator*>(context);
            c->allocations++;
            c->largest = std::max(c->largest, size);
            return malloc(size);
        },
        [](void* block, void* context) {
            static_cast<CountingAllocator*>(context)->frees++;
            free(block);
        },
        &counts,
    };
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc_with(512, 12, 5, &allocator);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(counts.allocations, 1u);
    // The input buffer of 512 bytes and the window of 2^12 = 4096 share the one block. The upper
    // limit leaves 256 bytes for the decoder's own state.
    EXPECT_GE(counts.largest, 512u + 4096u);
    EXPECT_LE(counts.largest, 512u + 4096u + 256u);

    const Bytes input = mixed_bytes(5000, 5);
    const Bytes encoded = encode(input, 12, 5);
    Bytes output;
    size_t offset = 0;
    uint8_t piece[300];
    // Ends only because the inner loop drains the decoder: each new sink then finds room and moves
    // the offset on.
    while(offset < encoded.size()) {
        size_t consumed = 0;
        heatshrink_decoder_sink(decoder, encoded.data() + offset, encoded.size() - offset, &consumed);
        offset += consumed;
        size_t produced = 0;
        bool more = true;
        while(more) {
            more = heatshrink_decoder_poll(decoder, piece, sizeof(piece), &produced);
            output.insert(output.end(), piece, piece + produced);
        }
    }
    EXPECT_EQ(output, input);
    heatshrink_decoder_free(decoder);
    // The block goes back through the given free function, once, to match the single allocation.
    EXPECT_EQ(counts.frees, 1u);

    // When the allocator returns null, the result must be null too. There is no block to give
    // back, so the free function is empty.
    HeatshrinkAllocator failing = {[](size_t, void*) -> void* { return nullptr; }, [](void*, void*) {},
                                   nullptr};
    EXPECT_EQ(heatshrink_decoder_alloc_with(512, 12, 5, &failing), nullptr);
}

TEST(HeatshrinkDecoderTest, NullArgumentsAreRefused) {
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(8, 8, 4);
    ASSERT_NE(decoder, nullptr);
    // The 7 shows that a refused call still sets the count to 0 when the decoder is null.
    size_t count = 7;
    uint8_t byte = 0x80;
    EXPECT_FALSE(heatshrink_decoder_sink(nullptr, &byte, 1, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(heatshrink_decoder_sink(decoder, nullptr, 1, &count));
    EXPECT_FALSE(heatshrink_decoder_sink(decoder, &byte, 1, nullptr));
    count = 7;
    EXPECT_FALSE(heatshrink_decoder_poll(nullptr, &byte, 1, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(heatshrink_decoder_poll(decoder, nullptr, 1, &count));
    EXPECT_FALSE(heatshrink_decoder_poll(decoder, &byte, 1, nullptr));
    EXPECT_FALSE(heatshrink_decoder_finish(nullptr));
    // A null allocator is an error and does not fall back to a default one.
    EXPECT_EQ(heatshrink_decoder_alloc_with(8, 8, 4, nullptr), nullptr);
    // Nothing is returned to check here; the calls just have to come back without touching the
    // null pointer.
    heatshrink_decoder_reset(nullptr);
    heatshrink_decoder_free(nullptr);
    heatshrink_decoder_free(decoder);
}

TEST(HeatshrinkDecoderTest, GarbageInputStaysWithinBounds) {
    // The fixed seed keeps the garbage the same from run to run.
    std::mt19937 random(6);
    const std::pair<uint8_t, uint8_t> parameters[] = {{4, 3}, {7, 3}, {8, 4}, {11, 10}, {15, 3}, {15, 14}};
    for(const auto& [window_sz2, lookahead_sz2] : parameters) {
        for(int round = 0; round < 20; round++) {
            const Bytes garbage = random_bytes(1 + random() % 2000, static_cast<uint32_t>(random()));
            SCOPED_TRACE(testing::Message() << "W " << int{window_sz2} << " L " << int{lookahead_sz2}
                                            << " size " << garbage.size());
            // The added 1 matters: a sink piece of 0 would not advance the input and a poll piece
            // of 0 could loop forever on pending output.
            const DecodeResult result = decode(garbage, window_sz2, lookahead_sz2, 1 + random() % 100,
                                               1 + random() % 200, 1 + random() % 5000);
            // Every symbol takes at least 1 + W + L bits or 9 bits and yields at most 2^L bytes.
            const size_t bits = garbage.size() * 8;
            // For 4/3 a back-reference is 8 bits, shorter than a literal; for 15/14 it is 30, so
            // the literal's 9 count. Ten bytes of garbage at 4/3 are at most 80 / 8 = 10 symbols
            // of up to 8 bytes, so 80 bytes of output.
            const size_t shortest = std::min<size_t>(9, 1u + window_sz2 + lookahead_sz2);
            EXPECT_LE(result.output.size(), (bits / shortest) * (size_t{1} << lookahead_sz2));
            // The same garbage decodes the same way whatever the pieces.
            EXPECT_EQ(decode(garbage, window_sz2, lookahead_sz2).output, result.output);
        }
    }
}

} // namespace
