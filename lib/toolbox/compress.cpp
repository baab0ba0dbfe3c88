#include "toolbox/compress.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "toolbox/heatshrink/heatshrink_decoder.h"

#include <string.h>
#include <zlib.h>

#define TAG "Compress"

namespace {

constexpr size_t kGzipBufferSize = 8192;
constexpr size_t kGzipSeekChunk = 1024;
// 15 bits for a 32 KiB window, plus 16 for the gzip wrapper only.
constexpr int kGzipWindowBits = 31;

struct CompressDecoderOps {
    void (*free)(CompressStreamDecoder* instance);
    ssize_t (*read)(CompressStreamDecoder* instance, uint8_t* data_out, size_t size);
    bool (*seek)(CompressStreamDecoder* instance, size_t position);
    size_t (*tell)(CompressStreamDecoder* instance);
    bool (*reset)(CompressStreamDecoder* instance);
};

struct HeatshrinkState {
    HeatshrinkDecoder* decoder;
    size_t stream_position; // decompressed bytes delivered so far
    bool source_ended;      // the source returned 0 and is not asked again
};

struct GzipState {
    z_stream stream;
    bool is_eof;         // the source has reported its end
    bool member_ended;   // inflate reached the end of a member; more input starts the next one
    size_t total_output; // decompressed bytes over all members
};

} // namespace

struct CompressStreamDecoder {
    const CompressDecoderOps* ops;
    HeatshrinkState heatshrink;
    GzipState gzip;
    size_t decode_buffer_size;
    size_t decode_buffer_position; // compressed bytes waiting in the input buffer (heatshrink)
    uint8_t* decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
};

namespace {

// Heatshrink

void* heatshrink_memmgr_alloc(size_t size, void*) {
    return memmgr_malloc(size);
}

void heatshrink_memmgr_free(void* block, void*) {
    memmgr_free(block);
}

const HeatshrinkAllocator heatshrink_allocator = {heatshrink_memmgr_alloc, heatshrink_memmgr_free, nullptr};

void hs_free(CompressStreamDecoder* instance) {
    heatshrink_decoder_free(instance->heatshrink.decoder);
}

ssize_t hs_read(CompressStreamDecoder* instance, uint8_t* data_out, size_t size) {
    HeatshrinkState& hs = instance->heatshrink;
    size_t produced = 0;
    while(produced < size) {
        size_t polled = 0;
        const bool more = heatshrink_decoder_poll(hs.decoder, data_out + produced, size - produced, &polled);
        produced += polled;
        if(produced == size) {
            break;
        }
        if(more) {
            continue;
        }
        // The decoder wants more input.
        if(!hs.source_ended && instance->decode_buffer_position < instance->decode_buffer_size) {
            const ssize_t got = instance->read_cb(
                instance->read_context, instance->decode_buffer + instance->decode_buffer_position,
                instance->decode_buffer_size - instance->decode_buffer_position);
            if(got < 0) {
                ZELI_LOG_E(TAG, "hs_read: read_cb failed with %ld", (long)got);
                return -1;
            }
            if(got == 0) {
                hs.source_ended = true;
            }
            instance->decode_buffer_position += static_cast<size_t>(got);
        }
        size_t consumed = 0;
        if(instance->decode_buffer_position > 0) {
            heatshrink_decoder_sink(hs.decoder, instance->decode_buffer, instance->decode_buffer_position,
                                    &consumed);
            memmove(instance->decode_buffer, instance->decode_buffer + consumed,
                    instance->decode_buffer_position - consumed);
            instance->decode_buffer_position -= consumed;
        }
        if(hs.source_ended && instance->decode_buffer_position == 0 && consumed == 0 && polled == 0) {
            ZELI_LOG_E(TAG, "hs_read: compressed data ended %u bytes short", (unsigned)(size - produced));
            return -1;
        }
    }
    hs.stream_position += size;
    return static_cast<ssize_t>(size);
}

size_t hs_tell(CompressStreamDecoder* instance) {
    return instance->heatshrink.stream_position;
}

bool hs_seek(CompressStreamDecoder* instance, size_t position) {
    zeli_check(position >= instance->heatshrink.stream_position);
    if(position == instance->heatshrink.stream_position) {
        return true;
    }
    uint8_t* scratch = static_cast<uint8_t*>(memmgr_malloc(instance->decode_buffer_size));
    bool ok = true;
    while(ok && instance->heatshrink.stream_position < position) {
        const size_t remaining = position - instance->heatshrink.stream_position;
        const size_t chunk =
            remaining < instance->decode_buffer_size ? remaining : instance->decode_buffer_size;
        ok = hs_read(instance, scratch, chunk) == static_cast<ssize_t>(chunk);
    }
    memmgr_free(scratch);
    return ok;
}

bool hs_reset(CompressStreamDecoder* instance) {
    heatshrink_decoder_reset(instance->heatshrink.decoder);
    instance->heatshrink.stream_position = 0;
    instance->heatshrink.source_ended = false;
    instance->decode_buffer_position = 0;
    return true;
}

const CompressDecoderOps heatshrink_ops = {hs_free, hs_read, hs_seek, hs_tell, hs_reset};

// Gzip

voidpf zlib_memmgr_alloc(voidpf, uInt items, uInt size) {
    return memmgr_malloc(static_cast<size_t>(items) * size);
}

void zlib_memmgr_free(voidpf, voidpf block) {
    memmgr_free(block);
}

bool gz_init(GzipState* gz) {
    memset(&gz->stream, 0, sizeof(gz->stream));
    gz->stream.zalloc = zlib_memmgr_alloc;
    gz->stream.zfree = zlib_memmgr_free;
    gz->is_eof = false;
    gz->member_ended = false;
    gz->total_output = 0;
    const int result = inflateInit2(&gz->stream, kGzipWindowBits);
    if(result != Z_OK) {
        ZELI_LOG_E(TAG, "inflateInit2 returned %d", result);
        return false;
    }
    return true;
}

void gz_free(CompressStreamDecoder* instance) {
    inflateEnd(&instance->gzip.stream);
}

ssize_t gz_read(CompressStreamDecoder* instance, uint8_t* data_out, size_t size) {
    GzipState& gz = instance->gzip;
    z_stream& zs = gz.stream;
    if(size > UINT32_MAX) {
        size = UINT32_MAX;
    }
    zs.next_out = data_out;
    zs.avail_out = static_cast<uInt>(size);
    while(zs.avail_out > 0) {
        if(zs.avail_in == 0 && !gz.is_eof) {
            const ssize_t got = instance->read_cb(instance->read_context, instance->decode_buffer,
                                                  instance->decode_buffer_size);
            if(got < 0) {
                ZELI_LOG_E(TAG, "gz_read: read_cb failed with %ld", (long)got);
                return -1;
            }
            if(got == 0) {
                gz.is_eof = true;
            } else {
                zs.next_in = instance->decode_buffer;
                zs.avail_in = static_cast<uInt>(got);
            }
        }
        if(gz.member_ended) {
            if(zs.avail_in == 0) {
                if(gz.is_eof) {
                    break; // the data ended with a whole member
                }
                continue;
            }
            // Another member follows.
            inflateReset(&zs);
            gz.member_ended = false;
        }
        if(zs.avail_in == 0 && gz.is_eof) {
            ZELI_LOG_E(TAG, "gz_read: gzip data ends inside a member");
            return -1;
        }
        const int result = inflate(&zs, Z_NO_FLUSH);
        if(result == Z_STREAM_END) {
            gz.member_ended = true;
        } else if(result == Z_BUF_ERROR && zs.avail_in == 0) {
            // Needs more input: the next turn reads it or finds the source ended.
        } else if(result != Z_OK) {
            ZELI_LOG_E(TAG, "gz_read: inflate returned %d (%s)", result, zs.msg ? zs.msg : "no message");
            return -1;
        }
    }
    const size_t produced = size - zs.avail_out;
    gz.total_output += produced;
    return static_cast<ssize_t>(produced);
}

size_t gz_tell(CompressStreamDecoder* instance) {
    return instance->gzip.total_output;
}

bool gz_seek(CompressStreamDecoder* instance, size_t position) {
    zeli_check(position >= instance->gzip.total_output);
    if(position == instance->gzip.total_output) {
        return true;
    }
    uint8_t* scratch = static_cast<uint8_t*>(memmgr_malloc(kGzipSeekChunk));
    bool ok = true;
    while(instance->gzip.total_output < position) {
        const size_t remaining = position - instance->gzip.total_output;
        const size_t chunk = remaining < kGzipSeekChunk ? remaining : kGzipSeekChunk;
        if(gz_read(instance, scratch, chunk) <= 0) {
            ZELI_LOG_E(TAG, "gz_read error");
            ok = false;
            break;
        }
    }
    memmgr_free(scratch);
    return ok;
}

bool gz_reset(CompressStreamDecoder* instance) {
    inflateEnd(&instance->gzip.stream);
    return gz_init(&instance->gzip);
}

const CompressDecoderOps gzip_ops = {gz_free, gz_read, gz_seek, gz_tell, gz_reset};

} // namespace

bool compress_heatshrink_parameters_valid(uint16_t window_sz2, uint16_t lookahead_sz2) {
    return window_sz2 <= UINT8_MAX && lookahead_sz2 <= UINT8_MAX &&
           heatshrink_decoder_parameters_valid(static_cast<uint8_t>(window_sz2),
                                               static_cast<uint8_t>(lookahead_sz2));
}

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback read_cb, void* read_context) {
    zeli_check(read_cb);
    if(type == CompressTypeHeatshrink) {
        zeli_check(config);
        const CompressConfigHeatshrink* hs_config = static_cast<const CompressConfigHeatshrink*>(config);
        zeli_check(compress_heatshrink_parameters_valid(hs_config->window_sz2, hs_config->lookahead_sz2));
        zeli_check(hs_config->input_buffer_sz > 0);
        CompressStreamDecoder* instance =
            static_cast<CompressStreamDecoder*>(memmgr_calloc(1, sizeof(CompressStreamDecoder)));
        instance->ops = &heatshrink_ops;
        instance->heatshrink.decoder = heatshrink_decoder_alloc_with(
            hs_config->input_buffer_sz, static_cast<uint8_t>(hs_config->window_sz2),
            static_cast<uint8_t>(hs_config->lookahead_sz2), &heatshrink_allocator);
        zeli_check(instance->heatshrink.decoder);
        instance->decode_buffer_size = hs_config->input_buffer_sz;
        instance->decode_buffer = static_cast<uint8_t*>(memmgr_malloc(instance->decode_buffer_size));
        instance->read_cb = read_cb;
        instance->read_context = read_context;
        return instance;
    }
    if(type == CompressTypeGzip) {
        CompressStreamDecoder* instance =
            static_cast<CompressStreamDecoder*>(memmgr_calloc(1, sizeof(CompressStreamDecoder)));
        instance->ops = &gzip_ops;
        if(!gz_init(&instance->gzip)) {
            memmgr_free(instance);
            return nullptr;
        }
        instance->decode_buffer_size = kGzipBufferSize;
        instance->decode_buffer = static_cast<uint8_t*>(memmgr_malloc(instance->decode_buffer_size));
        instance->read_cb = read_cb;
        instance->read_context = read_context;
        return instance;
    }
    zeli_crash("Unimplemented");
}

void compress_stream_decoder_free(CompressStreamDecoder* instance) {
    zeli_check(instance);
    instance->ops->free(instance);
    memmgr_free(instance->decode_buffer);
    memmgr_free(instance);
}

ssize_t compress_stream_decoder_read(CompressStreamDecoder* instance, uint8_t* data_out,
                                     size_t data_out_size) {
    zeli_check(instance);
    zeli_check(data_out);
    return instance->ops->read(instance, data_out, data_out_size);
}

bool compress_stream_decoder_seek(CompressStreamDecoder* instance, size_t position) {
    zeli_check(instance);
    return instance->ops->seek(instance, position);
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* instance) {
    zeli_check(instance);
    return instance->ops->tell(instance);
}

bool compress_stream_decoder_reset(CompressStreamDecoder* instance) {
    zeli_check(instance);
    return instance->ops->reset(instance);
}
