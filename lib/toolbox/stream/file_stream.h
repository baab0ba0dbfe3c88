#pragma once
// A stream over one file of the storage service: every operation is forwarded to the file.

#include "storage.h"
#include "toolbox/stream/stream.h"

// A stream with a closed file of `storage` (which must not be null).
Stream* file_stream_alloc(Storage* storage);

// Open and close the file; a stream of another kind is a broken invariant.
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool file_stream_close(Stream* stream);

// The file's last error.
FS_Error file_stream_get_error(Stream* stream);
