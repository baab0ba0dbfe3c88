// Fuzz harness of the update manifest parser.
//
// Input: the manifest text. A text that parses must leave every path either empty or, once prefixed,
// inside the package folder; the heap must be as before when the record is freed.

#include "core/memmgr.h"
#include "toolbox/update_lib/update_manifest.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

void require(bool condition) {
    if(!condition) {
        abort();
    }
}

} // namespace

// The heap is set up by its first use; leak checks compare free bytes from then on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memmgr_free(memmgr_malloc(1));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0 || size > UPDATE_MANIFEST_MAX_SIZE) {
        return 0; // the file reader refuses these before parsing
    }
    const size_t free_before = xPortGetFreeHeapSize();
    UpdateManifest* manifest = updater_manifest_alloc();
    if(updater_manifest_init_from_memory(manifest, reinterpret_cast<const char*>(data), size)) {
        updater_manifest_prefix_paths(manifest, " /ext/update/pkg/ ");
        for(int field = UpdateManifestPathStage; field <= UpdateManifestPathDfu; field++) {
            const char* path = zeli_string_get_cstr(
                updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(field)));
            require(path[0] == '\0' || strncmp(path, "/ext/update/pkg/", 16) == 0);
        }
    } else {
        // A failed parse leaves the fresh record as it was.
        require(updater_manifest_get_version(manifest) == 0 && updater_manifest_get_target(manifest) == 0);
        require(zeli_string_empty(updater_manifest_get_path(manifest, UpdateManifestPathStage)));
    }
    updater_manifest_free(manifest);
    require(xPortGetFreeHeapSize() == free_before);
    return 0;
}
