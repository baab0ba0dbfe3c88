#pragma once
// Stream: a seekable byte stream with one interface and several kinds behind it (file_stream.h,
// buffered_file_stream.h), and generic operations on top: lines, character search, copy. A null stream
// is a broken invariant in every operation.

#include "core/zeli_string.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

typedef enum {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection;

// Writes the bytes to be inserted by stream_delete_and_insert into `stream`; false fails the operation.
typedef bool (*StreamWriteCB)(Stream* stream, void* context);

void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
// Makes the stream empty.
void stream_clean(Stream* stream);
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
// Replaces `delete_size` bytes at the current position with what `write_cb` writes (nothing when it is
// null); the position ends just after the inserted bytes.
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb, void* context);

// Seeks to 0.
bool stream_rewind(Stream* stream);

// The next line into `str`, without CR bytes and with its LF when it has one; the stream is left just
// after that LF. False when nothing was read (the stream is exhausted).
bool stream_read_line(Stream* stream, ZeliString* str);

// Moves onto the next occurrence of `c` after the current position (forward; the byte at the position
// itself is skipped) or the nearest one before it (backward). Without a match the position stays and the
// result is false.
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);

// Copies up to `size` bytes in chunks of at most 512; stops at the first chunk read or written short and
// returns the bytes copied in whole chunks.
size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size);
