#pragma once
// A file stream behind a 1024-byte cache, so that reading line by line or byte by byte does not cost one
// storage request per call. Written bytes are held in the cache until it is full, flushed, synced or the
// stream is closed or freed.

#include "storage.h"
#include "toolbox/stream/stream.h"

// A buffered stream with a closed file of `storage` (which must not be null).
Stream* buffered_file_stream_alloc(Storage* storage);

// Opens the file (same arguments as file_stream_open).
bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                               FS_OpenMode open_mode);

// Flushes pending bytes, or gives back the unread part of the cache, then closes the file. When that
// fails the result is false and the file stays open.
bool buffered_file_stream_close(Stream* stream);

// Flushes pending bytes; true when nothing is pending.
bool buffered_file_stream_sync(Stream* stream);

// The file's last error.
FS_Error buffered_file_stream_get_error(Stream* stream);
