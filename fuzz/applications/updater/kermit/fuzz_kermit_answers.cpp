// Fuzz harness of the Kermit sender's receiving side: whatever the line brings back is fed to a transfer of
// a small file. The sender may refuse the answers, but never reads or writes out of bounds, never sends a
// packet longer than the longest the protocol allows, and gives its heap back when freed.
//
// Input: one byte choosing the file size (0..2550 bytes, step 10), then the receiver's bytes.

#include "core/memmgr.h"
#include "fkermit/kermit.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct Line {
    size_t file_size;
    size_t file_pos;
    size_t longest_packet;
};

int32_t read_file(void* context, uint8_t* buffer, uint32_t length) {
    Line* line = static_cast<Line*>(context);
    uint32_t count = 0;
    while(count < length && line->file_pos < line->file_size) {
        buffer[count++] = (uint8_t)(line->file_pos++ * 7);
    }
    return (int32_t)count;
}

int32_t send(void* context, const uint8_t* buffer, uint32_t length) {
    Line* line = static_cast<Line*>(context);
    (void)buffer;
    if(length > line->longest_packet) {
        line->longest_packet = length;
    }
    return (int32_t)length;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) {
        return 0;
    }
    static const bool heap_ready = (memmgr_free(memmgr_malloc(1)), true); // the heap sets itself up once
    (void)heap_ready;
    const size_t free_before = xPortGetFreeHeapSize();
    Line line = {(size_t)data[0] * 10, 0, 0};
    static const KermitIo io = {read_file, send};
    Kermit* kermit = kermit_alloc(&io, &line);
    kermit_reset_state(kermit);
    if(kermit_start(kermit, 5) && size > 1) {
        kermit_feed_serial_data(kermit, data + 1, size - 1);
    }
    kermit_free(kermit);
    // An extended packet holds at most 9024 bytes of data plus its mark, header, checksum and end.
    if(line.longest_packet > 9024 + 16 || xPortGetFreeHeapSize() != free_before) {
        abort();
    }
    return 0;
}
