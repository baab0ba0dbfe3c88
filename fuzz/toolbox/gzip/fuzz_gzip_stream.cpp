// Fuzz harness of the gzip stream decoder.
//
// Input: two bytes of settings (how the source hands out its bytes, how the output is read), then the
// gzip data. The data is decoded twice, in the chosen pieces and in large ones, and once more after a
// forward seek; the three must agree on the bytes and on whether the data is good. The heap must be as
// before when the decoder is freed.

#include "core/memmgr.h"
#include "toolbox/compress.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace {

constexpr size_t kOutputLimit = 4u << 20;

void require(bool condition) {
    if(!condition) {
        abort();
    }
}

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
    size_t piece;
};

ssize_t source_read(void* context, uint8_t* buffer, size_t size) {
    Source* s = static_cast<Source*>(context);
    const size_t count = std::min({size, s->piece, s->size - s->pos});
    memcpy(buffer, s->data + s->pos, count);
    s->pos += count;
    return static_cast<ssize_t>(count);
}

// Decodes from `skip` on (reached by a seek) in pieces of `piece` bytes; `good` tells whether it ended
// without an error.
std::vector<uint8_t> decode(const uint8_t* data, size_t size, size_t source_piece, size_t piece, size_t skip,
                            bool* good) {
    const size_t free_before = xPortGetFreeHeapSize();
    Source source = {data, size, 0, source_piece};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeGzip, nullptr, source_read, &source);
    require(decoder != nullptr);
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(piece);
    *good = true;
    if(skip > 0 && !compress_stream_decoder_seek(decoder, skip)) {
        *good = false;
    }
    while(*good && out.size() < kOutputLimit) {
        const ssize_t got = compress_stream_decoder_read(decoder, buffer.data(), piece);
        if(got < 0) {
            *good = false;
            break;
        }
        require(static_cast<size_t>(got) <= piece);
        if(got == 0) {
            break;
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        require(compress_stream_decoder_tell(decoder) == skip + out.size());
    }
    compress_stream_decoder_free(decoder);
    require(xPortGetFreeHeapSize() == free_before);
    return out;
}

} // namespace

// The heap is set up by its first use; leak checks compare free bytes from then on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memmgr_free(memmgr_malloc(1));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 2) {
        return 0;
    }
    const size_t source_piece = 1 + data[0] * 37;
    const size_t piece = 1 + data[1] * 17;
    const uint8_t* gz = data + 2;
    const size_t gz_size = size - 2;

    bool good_pieces = false;
    bool good_whole = false;
    const std::vector<uint8_t> in_pieces = decode(gz, gz_size, source_piece, piece, 0, &good_pieces);
    const std::vector<uint8_t> whole = decode(gz, gz_size, SIZE_MAX, 65536, 0, &good_whole);
    if(in_pieces.size() < kOutputLimit && whole.size() < kOutputLimit) {
        require(good_pieces == good_whole);
        if(good_whole) {
            require(in_pieces == whole);
            // The same bytes from the middle on, after a seek.
            bool good_after_seek = false;
            const size_t skip = whole.size() / 2;
            const std::vector<uint8_t> rest = decode(gz, gz_size, source_piece, 4096, skip, &good_after_seek);
            require(good_after_seek || skip == 0);
            require(rest == std::vector<uint8_t>(whole.begin() + skip, whole.end()));
        }
    }
    return 0;
}
