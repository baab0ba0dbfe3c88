// Fuzz harness of the heatshrink decoder.
//
// Input: four bytes of settings (window, lookahead, input buffer size, output piece size), then the
// stream. The harness decodes the stream twice, in the chosen pieces and in whole buffers, and stops
// when the two disagree or the output grows beyond what the input can describe. It then encodes the
// stream bytes themselves and checks that they decode back unchanged.

#include "toolbox/heatshrink/heatshrink_decoder.h"
#include "heatshrink_encoder.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

namespace {

void require(bool condition) {
    if(!condition) {
        abort();
    }
}

std::vector<uint8_t> decode(const uint8_t* data, size_t size, uint8_t window_sz2, uint8_t lookahead_sz2,
                            size_t input_buffer_size, size_t piece_size, bool* finished) {
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(input_buffer_size, window_sz2, lookahead_sz2);
    require(decoder != nullptr);
    std::vector<uint8_t> output;
    std::vector<uint8_t> piece(piece_size);
    size_t offset = 0;
    do {
        size_t consumed = 0;
        heatshrink_decoder_sink(decoder, data + offset, size - offset, &consumed);
        require(consumed <= size - offset);
        offset += consumed;
        bool more = true;
        while(more) {
            size_t produced = 0;
            more = heatshrink_decoder_poll(decoder, piece.data(), piece.size(), &produced);
            require(produced <= piece.size());
            output.insert(output.end(), piece.begin(), piece.begin() + produced);
        }
    } while(offset < size);
    *finished = heatshrink_decoder_finish(decoder);
    heatshrink_decoder_free(decoder);
    return output;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 4) {
        return 0;
    }
    const uint8_t window_sz2 = static_cast<uint8_t>(4 + data[0] % 12);
    const uint8_t lookahead_sz2 = static_cast<uint8_t>(3 + data[1] % (window_sz2 - 3));
    const size_t input_buffer_size = 1 + data[2];
    const size_t piece_size = 1 + data[3] * 4;
    const uint8_t* stream = data + 4;
    const size_t stream_size = size - 4;

    bool finished_in_pieces = false;
    bool finished_whole = false;
    const std::vector<uint8_t> in_pieces = decode(stream, stream_size, window_sz2, lookahead_sz2,
                                                  input_buffer_size, piece_size, &finished_in_pieces);
    const std::vector<uint8_t> whole =
        decode(stream, stream_size, window_sz2, lookahead_sz2, 65536, 1 << 20, &finished_whole);
    require(in_pieces == whole);
    require(finished_in_pieces == finished_whole);
    // Each symbol takes at least 8 bits and yields at most 2^lookahead_sz2 bytes.
    require(whole.size() <= (stream_size + 1) * (size_t{1} << lookahead_sz2));

    std::vector<uint8_t> encoded(heatshrink_encode_bound(stream_size));
    size_t encoded_size = 0;
    require(heatshrink_encode(stream, stream_size, window_sz2, lookahead_sz2, encoded.data(), encoded.size(),
                              &encoded_size));
    bool finished = false;
    require(decode(encoded.data(), encoded_size, window_sz2, lookahead_sz2, input_buffer_size, piece_size,
                   &finished) == std::vector<uint8_t>(stream, stream + stream_size));
    require(finished);
    return 0;
}
