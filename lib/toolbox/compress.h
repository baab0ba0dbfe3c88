#pragma once
// Compressed stream decoders: a forward-only stream of decompressed bytes over a compressed source that
// is pulled through a read callback. Two formats: heatshrink (LZSS) and gzip (deflate in a gzip wrapper,
// decoded by zlib's inflate).
//
// Errors are -1 from read and false from seek and reset, each with a log line under the tag "Compress";
// after an error the decoder is usable again only after a reset. A null decoder or output buffer, a
// backward seek and an unknown type are broken invariants.

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

typedef enum {
    CompressTypeHeatshrink = 0,
    CompressTypeGzip = 1,
    CompressTypeMax = 2,
} CompressType;

typedef struct {
    uint16_t window_sz2;      // base-2 logarithm of the window size
    uint16_t lookahead_sz2;   // base-2 logarithm of the lookahead size
    uint16_t input_buffer_sz; // compressed bytes buffered per refill, also the decoder's input buffer
} CompressConfigHeatshrink;

// Places up to `size` compressed bytes in `buffer`: returns the count, 0 at the end of the source,
// negative on error.
typedef ssize_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

// The 7-byte container header in front of a heatshrink-compressed file.
#define HEATSHRINK_STREAM_MAGIC 0x53445348u // "HSDS" read as a little-endian number
#define HEATSHRINK_STREAM_HEADER_BYTES 7
typedef struct __attribute__((packed)) {
    uint32_t magic;
    uint8_t version; // not examined
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
} HeatshrinkStreamHeader;
static_assert(sizeof(HeatshrinkStreamHeader) == HEATSHRINK_STREAM_HEADER_BYTES, "container header size");

// Whether a heatshrink stream with these parameters can be decoded: window_sz2 4..15 and lookahead_sz2
// 3..window_sz2-1. Parameters read from a file must pass this before a decoder is made for them.
bool compress_heatshrink_parameters_valid(uint16_t window_sz2, uint16_t lookahead_sz2);

typedef struct CompressStreamDecoder CompressStreamDecoder;

// Heatshrink takes a CompressConfigHeatshrink, which must be present and valid; gzip ignores `config` and
// returns null when inflate cannot be initialised. Other types stop the system with "Unimplemented".
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback read_cb, void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* instance);

// Decompressed bytes delivered, or -1 on error. Heatshrink delivers exactly `data_out_size` bytes or fails;
// gzip delivers fewer only at the end of the data (then 0). Gzip data that ends inside a member is an
// error, and members that follow one another are decoded as one stream, as gzip does.
ssize_t compress_stream_decoder_read(CompressStreamDecoder* instance, uint8_t* data_out,
                                     size_t data_out_size);

// Forward only, by decoding and discarding; `position` below the current position is a broken invariant.
bool compress_stream_decoder_seek(CompressStreamDecoder* instance, size_t position);

// Decompressed bytes delivered so far.
size_t compress_stream_decoder_tell(CompressStreamDecoder* instance);

// Back to the initial state; the caller also moves the source back to the start of the compressed data.
bool compress_stream_decoder_reset(CompressStreamDecoder* instance);
