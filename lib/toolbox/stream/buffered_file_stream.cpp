/*
 * Puts one cache between callers and a file stream and uses it either for bytes read ahead or for
 * bytes waiting to be written, never for both at once; `sync_pending` tells which. Reads are
 * served from the cache and refill it from the file, while writes collect in it and go out when it
 * fills. Operations that need the file itself at the logical position settle the cache first:
 * flush writes pending bytes out, unread steps back over bytes not yet consumed, and both leave
 * the cache empty.
 */
#include "toolbox/stream/buffered_file_stream.h"

#include "core/check.h"
#include "core/memmgr.h"
#include "toolbox/stream/file_stream.h"
#include "toolbox/stream/stream_cache.h"
#include "stream_i.h"

// While reading (nothing pending) the file sits just after the cached bytes: the logical position is
// file position - data_size + position. While writing (bytes pending) the file sits at the start of the
// cached bytes: the logical position is file position + position.

namespace {

struct BufferedFileStream {
    // Must stay the first member: callers hold a pointer to it, and buffered_of casts that pointer
    // back to the whole object.
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    bool sync_pending;
};

extern const StreamVTable buffered_file_stream_vtable;

BufferedFileStream* buffered_of(Stream* stream) {
    zeli_check(stream);
    // The address of the function table identifies the kind of stream, so a plain file stream
    // passed here stops at this check instead of being misread.
    zeli_check(stream->vtable == &buffered_file_stream_vtable);
    return reinterpret_cast<BufferedFileStream*>(stream);
}

// Writes the cache to the file and empties it; moves the file back to the logical position when the cache
// position was before its end.
bool flush(BufferedFileStream* bs) {
    const size_t size = stream_cache_size(bs->cache);
    const size_t position = stream_cache_pos(bs->cache);
    const size_t written = stream_write(bs->file_stream, stream_cache_data(bs->cache), size);
    // The cache is emptied even when the file took fewer bytes, so a failed flush cannot be
    // repeated with the same data.
    stream_cache_drop(bs->cache);
    bs->sync_pending = false;
    if(written != size) {
        return false;
    }
    // The write left the file after all `size` bytes. With 50 cached and position 20, it steps
    // back 30.
    if(position < size) {
        return stream_seek(bs->file_stream, -static_cast<int32_t>(size - position), StreamOffsetFromCurrent);
    }
    return true;
}

// Gives the unread part of the cache back to the file and empties the cache.
bool unread(BufferedFileStream* bs) {
    if(stream_cache_is_empty(bs->cache)) {
        return true;
    }
    bool ok = true;
    const size_t size = stream_cache_size(bs->cache);
    const size_t position = stream_cache_pos(bs->cache);
    // Filling the cache moved the file past what the caller has consumed: with 1024 cached and 100
    // read, it steps back 924.
    if(position < size) {
        ok = stream_seek(bs->file_stream, -static_cast<int32_t>(size - position), StreamOffsetFromCurrent);
    }
    stream_cache_drop(bs->cache);
    return ok;
}

void bfs_free(Stream* stream) {
    BufferedFileStream* bs = buffered_of(stream);
    // Written bytes still in the cache are not dropped silently.
    if(bs->sync_pending) {
        // Has to run before the file stream is freed. The result goes unreported, so a caller that
        // must know whether the bytes arrived syncs or closes first.
        flush(bs);
    }
    stream_free(bs->file_stream);
    stream_cache_free(bs->cache);
    memmgr_free(bs);
}

size_t bfs_tell(Stream* stream);
size_t bfs_size(Stream* stream);

bool bfs_eof(Stream* stream) {
    BufferedFileStream* bs = buffered_of(stream);
    if(bs->sync_pending) {
        // The file's own end test knows nothing of pending bytes, so the logical position and
        // size, which include them, are compared instead.
        return bfs_tell(stream) >= bfs_size(stream);
    }
    return stream_eof(bs->file_stream) && stream_cache_at_end(bs->cache);
}

void bfs_clean(Stream* stream) {
    BufferedFileStream* bs = buffered_of(stream);
    // Pending bytes are discarded rather than flushed, since the file is about to be emptied.
    bs->sync_pending = false;
    stream_cache_drop(bs->cache);
    stream_clean(bs->file_stream);
}

bool bfs_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    BufferedFileStream* bs = buffered_of(stream);
    if(offset_type == StreamOffsetFromCurrent) {
        // The cache reports how far it could move, which leaves in `offset` only the part outside
        // it. A move that stays inside needs no file access and keeps pending bytes pending.
        offset -= stream_cache_seek(bs->cache, offset);
        if(offset == 0) {
            return true;
        }
    }
    if(bs->sync_pending) {
        // The flush leaves the file at the logical position.
        if(!flush(bs)) {
            return false;
        }
    } else {
        // For a backward rest the cache position is now 0, but the file sits a whole cache further
        // on, so that distance is added. With the file at 2048, 1024 cached and position 100, a
        // seek of -300 moves 100 inside the cache, leaves -200, becomes -1224 and lands on 824. A
        // forward rest needs no correction, as the cache position is then at its end, where the
        // file is.
        if(offset_type == StreamOffsetFromCurrent && offset < 0) {
            offset -= static_cast<int32_t>(stream_cache_size(bs->cache));
        }
        stream_cache_drop(bs->cache);
    }
    return stream_seek(bs->file_stream, offset, offset_type);
}

size_t bfs_tell(Stream* stream) {
    BufferedFileStream* bs = buffered_of(stream);
    const size_t file_position = stream_tell(bs->file_stream);
    if(bs->sync_pending) {
        return file_position + stream_cache_pos(bs->cache);
    }
    return file_position - stream_cache_size(bs->cache) + stream_cache_pos(bs->cache);
}

size_t bfs_size(Stream* stream) {
    BufferedFileStream* bs = buffered_of(stream);
    const size_t file_size = stream_size(bs->file_stream);
    if(bs->sync_pending) {
        // Pending bytes may overwrite, extend or do both. In a 100-byte file at position 90, 30
        // cached bytes give a size of 120, while 5 leave it at 100.
        const size_t cache_end = stream_tell(bs->file_stream) + stream_cache_size(bs->cache);
        return cache_end > file_size ? cache_end : file_size;
    }
    return file_size;
}

size_t bfs_write(Stream* stream, const uint8_t* data, size_t size) {
    BufferedFileStream* bs = buffered_of(stream);
    // Bytes read ahead are given back first, so that the file sits where the new bytes belong.
    if(!bs->sync_pending && !unread(bs)) {
        return 0;
    }
    size_t accepted = 0;
    size_t in_cache = 0; // bytes of this call in the cache
    while(accepted < size) {
        // Set inside the loop so that a write of zero bytes leaves nothing pending, and set again
        // after each full cache has gone out.
        bs->sync_pending = true;
        const size_t taken = stream_cache_write(bs->cache, data + accepted, size - accepted);
        accepted += taken;
        in_cache += taken;
        if(stream_cache_is_full(bs->cache)) {
            const size_t cached = stream_cache_size(bs->cache);
            // Unlike flush, this needs no step back: a full cache has its position at the very
            // end.
            const size_t written = stream_write(bs->file_stream, stream_cache_data(bs->cache), cached);
            stream_cache_drop(bs->cache);
            bs->sync_pending = false;
            if(written != cached) {
                // The bytes the file did not take were not accepted.
                const size_t lost = cached - written;
                // Only bytes of this call may be subtracted. If 1000 bytes were cached earlier and
                // this call added 24, a file that takes 1010 loses 14 and the result is 10; one
                // that takes 900 loses 124, capped at 24, and the result is 0.
                return accepted - (lost < in_cache ? lost : in_cache);
            }
            in_cache = 0;
        }
    }
    return accepted;
}

size_t bfs_read(Stream* stream, uint8_t* data, size_t size) {
    BufferedFileStream* bs = buffered_of(stream);
    size_t delivered = 0;
    while(delivered < size) {
        delivered += stream_cache_read(bs->cache, data + delivered, size - delivered);
        if(delivered == size) {
            break;
        }
        // The cache is used up to its end here, so the flush leaves the file where the next fill
        // has to begin. Filling without it would overwrite bytes not yet written.
        if(bs->sync_pending && !flush(bs)) {
            break;
        }
        if(stream_cache_fill(bs->cache, bs->file_stream) == 0) {
            break;
        }
    }
    return delivered;
}

bool bfs_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb, void* context) {
    BufferedFileStream* bs = buffered_of(stream);
    // The edit works at the file's own position and changes its contents, so the cache must be
    // settled and empty beforehand.
    const bool ready = bs->sync_pending ? flush(bs) : unread(bs);
    return ready && stream_delete_and_insert(bs->file_stream, delete_size, write_cb, context);
}

const StreamVTable buffered_file_stream_vtable = {
    bfs_free, bfs_eof, bfs_clean, bfs_seek, bfs_tell, bfs_size, bfs_write, bfs_read, bfs_delete_and_insert};

} // namespace

Stream* buffered_file_stream_alloc(Storage* storage) {
    zeli_check(storage);
    BufferedFileStream* bs = static_cast<BufferedFileStream*>(memmgr_calloc(1, sizeof(BufferedFileStream)));
    bs->stream_base.vtable = &buffered_file_stream_vtable;
    bs->file_stream = file_stream_alloc(storage);
    bs->cache = stream_cache_alloc();
    return &bs->stream_base;
}

bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                               FS_OpenMode open_mode) {
    BufferedFileStream* bs = buffered_of(stream);
    stream_cache_drop(bs->cache);
    // Bytes still pending from an earlier file are discarded, so sync or close before opening
    // another.
    bs->sync_pending = false;
    return file_stream_open(bs->file_stream, path, access_mode, open_mode);
}

bool buffered_file_stream_close(Stream* stream) {
    BufferedFileStream* bs = buffered_of(stream);
    const bool ready = bs->sync_pending ? flush(bs) : unread(bs);
    return ready && file_stream_close(bs->file_stream);
}

bool buffered_file_stream_sync(Stream* stream) {
    BufferedFileStream* bs = buffered_of(stream);
    return bs->sync_pending ? flush(bs) : true;
}

FS_Error buffered_file_stream_get_error(Stream* stream) {
    return file_stream_get_error(buffered_of(stream)->file_stream);
}
