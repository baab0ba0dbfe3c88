// Animations read from the storage service's files.

#include "anim_file/anim_file_storage.h"

#include "anim_file_internal.h"
#include "core/check.h"

namespace {

size_t file_read(void* context, void* buffer, size_t size) {
    return storage_file_read(static_cast<File*>(context), buffer, size);
}

bool file_seek(void* context, uint32_t offset) {
    return storage_file_seek(static_cast<File*>(context), offset, true);
}

uint64_t file_size(void* context) {
    return storage_file_size(static_cast<File*>(context));
}

void file_close(void* context) {
    storage_file_free(static_cast<File*>(context)); // closes it first
}

// The entries follow the field order of AnimFileSource. The table has static storage because an
// AnimFile holds a pointer to its source.
const AnimFileSource file_source = {file_read, file_seek, file_size, file_close};

} // namespace

// Null means that opening the file or parsing it failed. The file handle is freed here only when
// it cannot be opened; after that it belongs to anim_file_alloc_source, which closes it on failure
// too.
AnimFile* anim_file_alloc(Storage* storage, const char* path, AnimFileOption options) {
    zeli_check(storage);
    zeli_check(path);
    zeli_check(options < AnimFileOptionMAX);
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        anim_file_report_error();
        storage_file_free(file);
        return nullptr;
    }
    return anim_file_alloc_source(&file_source, file, options);
}
