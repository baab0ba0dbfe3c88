/*
 * Keeps a fixed block of bytes with a count of valid bytes and one position shared by reading and
 * writing. It does not know whether its bytes came from a stream or still have to go to one; the
 * owner tracks that and drops or refills the cache accordingly. Every access first verifies the
 * invariant through one helper.
 */
#include "toolbox/stream/stream_cache.h"

#include "core/check.h"
#include "core/memmgr.h"

#include <string.h>

struct StreamCache {
    uint8_t data[STREAM_CACHE_SIZE];
    size_t data_size;
    size_t position;
};

namespace {

// Takes a const pointer and returns a mutable one so that both reading and changing functions can
// share the check.
StreamCache* checked(const StreamCache* cache) {
    zeli_check(cache);
    zeli_check(cache->position <= cache->data_size && cache->data_size <= STREAM_CACHE_SIZE);
    return const_cast<StreamCache*>(cache);
}

} // namespace

StreamCache* stream_cache_alloc(void) {
    // Zeroed memory is already a valid empty cache: size and position are both 0.
    return static_cast<StreamCache*>(memmgr_calloc(1, sizeof(StreamCache)));
}

void stream_cache_free(StreamCache* cache) {
    memmgr_free(checked(cache));
}

void stream_cache_drop(StreamCache* cache) {
    // Only the counters are reset; the old bytes stay in memory but can no longer be reached by
    // reading.
    checked(cache)->data_size = 0;
    cache->position = 0;
}

bool stream_cache_is_empty(const StreamCache* cache) {
    return checked(cache)->data_size == 0;
}

bool stream_cache_at_end(const StreamCache* cache) {
    return checked(cache)->position == cache->data_size;
}

bool stream_cache_is_full(const StreamCache* cache) {
    // Tests the position, not the amount of valid bytes: with 1024 valid bytes and the position
    // moved back to 10, there is still room to overwrite.
    return checked(cache)->position == STREAM_CACHE_SIZE;
}

size_t stream_cache_size(const StreamCache* cache) {
    return checked(cache)->data_size;
}

size_t stream_cache_pos(const StreamCache* cache) {
    return checked(cache)->position;
}

const uint8_t* stream_cache_data(const StreamCache* cache) {
    return checked(cache)->data;
}

size_t stream_cache_fill(StreamCache* cache, Stream* stream) {
    checked(cache);
    const size_t got = stream_read(stream, cache->data, STREAM_CACHE_SIZE);
    // Checked before the count is stored, so a stream reporting too much cannot break the
    // invariant.
    zeli_check(got <= STREAM_CACHE_SIZE);
    cache->data_size = got;
    cache->position = 0;
    return got;
}

size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size) {
    checked(cache);
    const size_t available = cache->data_size - cache->position;
    const size_t count = size < available ? size : available;
    memcpy(data, cache->data + cache->position, count);
    cache->position += count;
    return count;
}

size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size) {
    checked(cache);
    const size_t room = STREAM_CACHE_SIZE - cache->position;
    const size_t count = size < room ? size : room;
    memcpy(cache->data + cache->position, data, count);
    cache->position += count;
    // Overwriting inside the valid bytes keeps their count. With 100 valid and position 90,
    // writing 5 leaves 100, while writing 30 raises it to 120.
    if(cache->position > cache->data_size) {
        cache->data_size = cache->position;
    }
    return count;
}

int32_t stream_cache_seek(StreamCache* cache, int32_t offset) {
    checked(cache);
    // Computed in 64 bits so that the sum cannot wrap before it is clamped.
    int64_t target = static_cast<int64_t>(cache->position) + offset;
    if(target < 0) {
        target = 0;
    } else if(target > static_cast<int64_t>(cache->data_size)) {
        target = static_cast<int64_t>(cache->data_size);
    }
    // The caller subtracts this from its offset. At position 100 of 300 valid bytes, an offset of
    // 250 moves 200 and leaves 50 to be done on the file.
    const int32_t moved = static_cast<int32_t>(target - static_cast<int64_t>(cache->position));
    cache->position = static_cast<size_t>(target);
    return moved;
}
