/*
 * Dispatches the basic stream operations through the function table of each stream and builds line
 * reading, character search and copying on top of them. The helpers use nothing but those
 * operations, so they work for every kind of stream. They read ahead in chunks for speed and then
 * seek back to the exact byte, which makes a working relative seek essential.
 */
#include "toolbox/stream/stream.h"

#include "core/check.h"
#include "core/memmgr.h"
#include "stream_i.h"

namespace {

constexpr size_t kScanChunk = 32;
constexpr size_t kCopyChunk = 512;

// Checks for null only; whether the stream is of the right kind is left to the function called
// through the table.
const StreamVTable* table(Stream* stream) {
    zeli_check(stream);
    return stream->vtable;
}

bool seek_forward_to_char(Stream* stream, char c) {
    // Steps over the current byte, so that repeated searches move on instead of finding the same
    // match again.
    if(!stream_seek(stream, 1, StreamOffsetFromCurrent)) {
        return false;
    }
    uint8_t chunk[kScanChunk];
    while(true) {
        const size_t count = stream_read(stream, chunk, sizeof(chunk));
        for(size_t i = 0; i < count; i++) {
            if(chunk[i] == static_cast<uint8_t>(c)) {
                // The read went past the match. With 32 bytes read and the match at index 5, going
                // back 27 lands on it.
                return stream_seek(stream, -static_cast<int32_t>(count - i), StreamOffsetFromCurrent);
            }
        }
        // A short read is taken as the end of the stream.
        if(count < sizeof(chunk)) {
            return false;
        }
    }
}

// Walks towards the start in windows that end just before `position`: from 70 it reads 38 to 69,
// then 6 to 37, then 0 to 5. The byte at the starting position is therefore not examined.
bool seek_backward_to_char(Stream* stream, char c, size_t position) {
    uint8_t chunk[kScanChunk];
    while(position > 0) {
        const size_t count = position < sizeof(chunk) ? position : sizeof(chunk);
        const size_t chunk_start = position - count;
        zeli_check(stream_seek(stream, static_cast<int32_t>(chunk_start), StreamOffsetFromStart));
        if(stream_read(stream, chunk, count) != count) {
            return false;
        }
        // Scanned from the top down, so the first hit is the nearest one.
        for(size_t i = count; i > 0; i--) {
            if(chunk[i - 1] == static_cast<uint8_t>(c)) {
                zeli_check(
                    stream_seek(stream, static_cast<int32_t>(chunk_start + i - 1), StreamOffsetFromStart));
                return true;
            }
        }
        position = chunk_start;
    }
    return false;
}

} // namespace

void stream_free(Stream* stream) {
    table(stream)->free(stream);
}

bool stream_eof(Stream* stream) {
    return table(stream)->eof(stream);
}

void stream_clean(Stream* stream) {
    table(stream)->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return table(stream)->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    return table(stream)->tell(stream);
}

size_t stream_size(Stream* stream) {
    return table(stream)->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return table(stream)->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    return table(stream)->read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb, void* context) {
    return table(stream)->delete_and_insert(stream, delete_size, write_cb, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

// Collects bytes chunk by chunk until an LF. A last line without an LF still returns true, and the
// next call, which reads nothing, returns false.
bool stream_read_line(Stream* stream, ZeliString* str) {
    zeli_check(stream);
    zeli_check(str);
    zeli_string_reset(str);
    uint8_t chunk[kScanChunk];
    while(true) {
        const size_t count = stream_read(stream, chunk, sizeof(chunk));
        if(count == 0) {
            break;
        }
        for(size_t i = 0; i < count; i++) {
            // CR is dropped wherever it stands, not only before an LF.
            if(chunk[i] == '\r') {
                continue;
            }
            zeli_string_push_back(str, static_cast<char>(chunk[i]));
            if(chunk[i] == '\n') {
                // Give back what follows the line end.
                if(i + 1 < count) {
                    // With 32 bytes read and the LF at index 9, the 22 bytes after it are returned
                    // to the stream for the next call.
                    stream_seek(stream, -static_cast<int32_t>(count - i - 1), StreamOffsetFromCurrent);
                }
                return true;
            }
        }
    }
    return !zeli_string_empty(str);
}

bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    zeli_check(stream);
    const size_t start = stream_tell(stream);
    const bool found = direction == StreamDirectionForward ? seek_forward_to_char(stream, c)
                                                           : seek_backward_to_char(stream, c, start);
    if(!found) {
        // Scanning has moved the stream by now, so the saved position is restored.
        stream_seek(stream, static_cast<int32_t>(start), StreamOffsetFromStart);
    }
    return found;
}

size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size) {
    zeli_check(stream_from);
    zeli_check(stream_to);
    uint8_t* buffer = static_cast<uint8_t*>(memmgr_malloc(kCopyChunk));
    size_t copied = 0;
    while(copied < size) {
        const size_t want = size - copied < kCopyChunk ? size - copied : kCopyChunk;
        const size_t got = stream_read(stream_from, buffer, want);
        // Nothing is written when nothing was read; `put` is then 0 and the length test below ends
        // the loop.
        const size_t put = got > 0 ? stream_write(stream_to, buffer, got) : 0;
        // A short chunk may already be partly or wholly written but is not counted. Asked for 1200
        // bytes from a source holding 1100, the loop copies 512 and 512, then gets 76 of 176 and
        // returns 1024. Callers compare the result with the requested size to detect failure.
        if(got != want || put != got) {
            break;
        }
        copied += want;
    }
    memmgr_free(buffer);
    return copied;
}
