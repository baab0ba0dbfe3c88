#pragma once
// A 1024-byte cache in front of a stream: `data_size` valid bytes and a position inside them.
// Invariant: position <= data_size <= STREAM_CACHE_SIZE.

#include "toolbox/stream/stream.h"

#include <stddef.h>
#include <stdint.h>

#define STREAM_CACHE_SIZE 1024u

typedef struct StreamCache StreamCache;

StreamCache* stream_cache_alloc(void);
void stream_cache_free(StreamCache* cache);

// Forgets every byte.
void stream_cache_drop(StreamCache* cache);
bool stream_cache_is_empty(const StreamCache* cache);
// The position has reached the end of the valid bytes.
bool stream_cache_at_end(const StreamCache* cache);
// The position has reached the end of the cache's room.
bool stream_cache_is_full(const StreamCache* cache);
size_t stream_cache_size(const StreamCache* cache);
size_t stream_cache_pos(const StreamCache* cache);
const uint8_t* stream_cache_data(const StreamCache* cache);

// Replaces the contents with up to STREAM_CACHE_SIZE bytes read from `stream`; the position goes to 0.
// Returns the bytes read.
size_t stream_cache_fill(StreamCache* cache, Stream* stream);
// Copies out up to `size` bytes from the position onwards and advances past them.
size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size);
// Copies in up to `size` bytes at the position, up to the end of the room, growing the valid bytes when
// writing past them. Returns the bytes taken.
size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size);
// Moves the position by `offset`, as far as the valid bytes allow; returns the distance moved.
int32_t stream_cache_seek(StreamCache* cache, int32_t offset);
