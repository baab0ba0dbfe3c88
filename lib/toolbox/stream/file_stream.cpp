/*
 * Maps the stream operations onto one storage file. Most calls pass straight through, while
 * seeking adds range clamping and replacing a range is built from the generic stream functions.
 * That replacement opens a second stream of the same kind as a scratch file, assembles the new
 * content there and copies it back. The file's own position is the only one kept, so reads, writes
 * and relative seeks depend on where the previous call left it.
 */
#include "toolbox/stream/file_stream.h"

#include "core/check.h"
#include "core/memmgr.h"
#include "stream_i.h"

namespace {

constexpr const char* kScratchFolder = "/ext";
constexpr const char* kScratchName = ".scratch";
constexpr const char* kScratchExtension = ".pad";
constexpr uint8_t kScratchNameLimit = 255;

struct FileStream {
    // Must stay first, because file_stream_of casts a pointer to this member back to the whole
    // object.
    Stream stream_base;
    // Kept for creating and removing scratch files and not released by fs_free, unlike `file`,
    // which lives and ends with the stream.
    Storage* storage;
    File* file;
};

extern const StreamVTable file_stream_vtable;

FileStream* file_stream_of(Stream* stream) {
    zeli_check(stream);
    zeli_check(stream->vtable == &file_stream_vtable);
    return reinterpret_cast<FileStream*>(stream);
}

void fs_free(Stream* stream) {
    FileStream* fs = file_stream_of(stream);
    storage_file_free(fs->file);
    memmgr_free(fs);
}

bool fs_eof(Stream* stream) {
    return storage_file_eof(file_stream_of(stream)->file);
}

void fs_clean(Stream* stream) {
    FileStream* fs = file_stream_of(stream);
    // The seek comes first because truncation cuts the file at its current position.
    storage_file_seek(fs->file, 0, true);
    storage_file_truncate(fs->file);
}

// Accepts targets from 0 up to and including the size. Anything outside moves to the nearer bound
// and returns false: in a 100-byte file at position 40, an offset of 70 aims at 110, so the file
// ends up at 100.
bool fs_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    FileStream* fs = file_stream_of(stream);
    int64_t target = 0;
    switch(offset_type) {
        case StreamOffsetFromCurrent:
            // Summed in 64 bits so that a negative result stays negative and can be caught below.
            target = static_cast<int64_t>(storage_file_tell(fs->file)) + offset;
            break;
        case StreamOffsetFromStart:
            target = offset;
            break;
        case StreamOffsetFromEnd:
            target = static_cast<int64_t>(storage_file_size(fs->file)) + offset;
            break;
        default:
            // An unknown offset type rewinds the file, just as a target below zero does.
            storage_file_seek(fs->file, 0, true);
            return false;
    }
    if(target < 0) {
        storage_file_seek(fs->file, 0, true);
        return false;
    }
    const uint64_t size = storage_file_size(fs->file);
    if(static_cast<uint64_t>(target) > size) {
        storage_file_seek(fs->file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(fs->file, static_cast<uint32_t>(target), true);
}

size_t fs_tell(Stream* stream) {
    return static_cast<size_t>(storage_file_tell(file_stream_of(stream)->file));
}

size_t fs_size(Stream* stream) {
    return static_cast<size_t>(storage_file_size(file_stream_of(stream)->file));
}

size_t fs_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream_of(stream)->file, data, size);
}

size_t fs_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_stream_of(stream)->file, data, size);
}

// Rewrites the file through a scratch file in "/ext": the bytes before the position, the inserted bytes,
// the bytes after the deleted range; then copies the scratch file back over the file.
bool fs_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb, void* context) {
    FileStream* fs = file_stream_of(stream);
    ZeliString* name = zeli_string_alloc();
    ZeliString* scratch_path = zeli_string_alloc();
    // Allocated before the first step that can fail, so the cleanup at the end can free it on
    // every path.
    Stream* scratch = file_stream_alloc(fs->storage);
    bool ok = storage_get_next_filename(fs->storage, kScratchFolder, kScratchName, kScratchExtension, name,
                                        kScratchNameLimit);
    bool scratch_created = false;
    if(ok) {
        // The name is joined with folder and extension here: ".scratch" becomes
        // "/ext/.scratch.pad".
        zeli_string_printf(scratch_path, "%s/%s%s", kScratchFolder, zeli_string_get_cstr(name),
                           kScratchExtension);
        ok = file_stream_open(scratch, zeli_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW);
        scratch_created = ok;
    }
    size_t insert_end = 0;
    if(ok) {
        // Position and size have to be taken before the rewind below moves the file.
        const size_t position = stream_tell(stream);
        const size_t size = stream_size(stream);
        const size_t after = size > position ? size - position : 0;
        // Deleting past the end is cut down to what is there. With size 100, position 20 and a
        // `delete_size` of 30, `after` is 80 and `tail` is 50; a `delete_size` of 200 becomes 80
        // and leaves no tail.
        if(delete_size > after) {
            delete_size = after;
        }
        const size_t tail = after - delete_size;
        ok = stream_rewind(stream) && stream_copy(stream, scratch, position) == position;
        if(ok && write_cb) {
            ok = write_cb(scratch, context);
        }
        // Taken between callback and tail, so the callback must leave the scratch stream just
        // after its last inserted byte. Inserting 10 bytes at position 20 gives 30.
        insert_end = stream_tell(scratch);
        ok = ok && stream_seek(stream, static_cast<int32_t>(position + delete_size), StreamOffsetFromStart) &&
             stream_copy(stream, scratch, tail) == tail;
    }
    if(ok) {
        const size_t total = stream_size(scratch);
        // Truncation must follow the copy, when the file stands right after the new content; it
        // removes the old bytes left over when the result is shorter. The last seek then puts the
        // position behind the insertion.
        ok = stream_rewind(scratch) && stream_rewind(stream) &&
             stream_copy(scratch, stream, total) == total && storage_file_truncate(fs->file) &&
             stream_seek(stream, static_cast<int32_t>(insert_end), StreamOffsetFromStart);
    }
    stream_free(scratch); // closes the scratch file when it is open
    // Only a scratch file created by this call is removed; after a failed open the path may belong
    // to something else.
    if(scratch_created) {
        storage_common_remove(fs->storage, zeli_string_get_cstr(scratch_path));
    }
    zeli_string_free(scratch_path);
    zeli_string_free(name);
    return ok;
}

const StreamVTable file_stream_vtable = {
    fs_free, fs_eof, fs_clean, fs_seek, fs_tell, fs_size, fs_write, fs_read, fs_delete_and_insert};

} // namespace

Stream* file_stream_alloc(Storage* storage) {
    zeli_check(storage);
    FileStream* fs = static_cast<FileStream*>(memmgr_calloc(1, sizeof(FileStream)));
    fs->stream_base.vtable = &file_stream_vtable;
    fs->storage = storage;
    fs->file = storage_file_alloc(storage);
    return &fs->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return storage_file_open(file_stream_of(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    return storage_file_close(file_stream_of(stream)->file);
}

FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(file_stream_of(stream)->file);
}
