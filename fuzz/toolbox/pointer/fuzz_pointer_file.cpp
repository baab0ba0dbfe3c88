// Fuzz harness of the pointer file reader.
//
// Input: one byte that says whether the pointer file exists, then its contents. The manifest path read
// must be the file's first 255 bytes (up to a zero byte, which ends a C string); a missing or empty file
// gives false and an empty path. The file is closed again and the heap is as before.

#include "core/memmgr.h"
#include "core/record.h"
#include "memory_storage.h"
#include "toolbox/update_lib/update_config.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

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
    if(size < 1) {
        return 0;
    }
    auto& files = memory_storage_files();
    files.clear();
    const bool exists = data[0] & 1;
    if(exists) {
        files[UPDATE_CONFIG_POINTER_PATH].assign(data + 1, data + size);
    }
    const size_t free_before = xPortGetFreeHeapSize();
    Storage* storage = static_cast<Storage*>(zeli_record_open(RECORD_STORAGE));
    ZeliString* path = zeli_string_alloc_set_str("stale");
    const bool ok = update_config_read_pointer_file(storage, path);
    const size_t content = size - 1;
    require(ok == (exists && content > 0));
    std::string expected;
    if(ok) {
        const char* text = reinterpret_cast<const char*>(data + 1);
        expected.assign(text, strnlen(text, std::min<size_t>(content, UPDATE_CONFIG_POINTER_MAX)));
    }
    require(std::string(zeli_string_get_cstr(path)) == expected);
    require(memory_storage_open_count() == 0);
    zeli_string_free(path);
    zeli_record_close(RECORD_STORAGE);
    require(xPortGetFreeHeapSize() == free_before);
    return 0;
}
