// The update manifest read from a file of the storage service.

#include "toolbox/update_lib/update_manifest.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "storage.h"

#define TAG "UpdateManifest"

bool updater_manifest_init_from_file(UpdateManifest* config, File* file) {
    zeli_check(config);
    zeli_check(file);
    const uint64_t size = storage_file_size(file);
    // Tested before the allocation, which therefore stays within 10241 bytes. It also keeps an
    // empty file from the parser, where a size of 0 fails a zeli_check.
    if(size == 0 || size > UPDATE_MANIFEST_MAX_SIZE) {
        ZELI_LOG_E(TAG, "Manifest size %llu is outside 1 to %u bytes", (unsigned long long)size,
                   UPDATE_MANIFEST_MAX_SIZE);
        return false;
    }
    // The extra byte holds the terminator and is not counted in the size given to the parser.
    char* buffer = static_cast<char*>(memmgr_malloc(size + 1));
    const size_t got = storage_file_read(file, buffer, size);
    // After a short read the parser is not called, so the record stays unchanged.
    bool ok = got == size;
    if(ok) {
        buffer[size] = '\0';
        ok = updater_manifest_init_from_memory(config, buffer, size);
    } else {
        ZELI_LOG_E(TAG, "Manifest read returned %u of %lu bytes", (unsigned)got, (unsigned long)size);
    }
    memmgr_free(buffer);
    return ok;
}
