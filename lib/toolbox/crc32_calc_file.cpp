// CRC-32 of a file of the storage service.

#include "crc32_calc.h"

#include "core/check.h"
#include "core/memmgr.h"
#include "storage.h"

namespace {

constexpr size_t kFileChunk = 512;

} // namespace

uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    zeli_check(file);
    zeli_check(storage_file_is_open(file));
    zeli_check(storage_file_seek(file, 0, true));
    const uint64_t size = storage_file_size(file);
    uint8_t* buffer = static_cast<uint8_t*>(memmgr_malloc(kFileChunk));
    uint32_t crc = 0;
    uint64_t count = 0;
    while(count < size) {
        const size_t got = storage_file_read(file, buffer, kFileChunk);
        if(got == 0) {
            // A read that gives nothing ends the loop early, and the result then covers just the
            // bytes before it.
            break;
        }
        crc = crc32_calc_buffer(crc, buffer, got);
        count += got;
        // A 1300-byte file reports 39 after 512 bytes and 78 after 1024; the last 276 bytes report
        // nothing, since 1300 is not a multiple of 512.
        if(progress_cb && count % kFileChunk == 0) {
            progress_cb(static_cast<uint8_t>(count * 100 / size), context);
        }
    }
    memmgr_free(buffer);
    return crc;
}
