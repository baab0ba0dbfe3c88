// Fuzz harness of the .anim decoder: any bytes as a file. Opening may fail and frames may be refused, but
// the decoder never reads or writes out of bounds, never takes an allocation from a size in the file
// unchecked (the 2 MiB heap would stop the system), and gives the heap back when freed.

#include "anim_file/anim_file.h"
#include "core/memmgr.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace {

struct MemFile {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

size_t mem_read(void* context, void* buffer, size_t size) {
    MemFile* f = static_cast<MemFile*>(context);
    const size_t n = f->pos >= f->size ? 0 : std::min(size, f->size - f->pos);
    memcpy(buffer, f->data + f->pos, n);
    f->pos += n;
    return n;
}

bool mem_seek(void* context, uint32_t offset) {
    MemFile* f = static_cast<MemFile*>(context);
    if(offset > f->size) {
        return false;
    }
    f->pos = offset;
    return true;
}

uint64_t mem_size(void* context) {
    return static_cast<MemFile*>(context)->size;
}

void mem_close(void*) {}

const AnimFileSource source = {mem_read, mem_seek, mem_size, mem_close};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool heap_ready = (memmgr_free(memmgr_malloc(1)), true); // the heap sets itself up once
    (void)heap_ready;
    const size_t free_before = xPortGetFreeHeapSize();
    MemFile file = {data, size, 0};
    AnimFile* anim = anim_file_alloc_source(&source, &file, AnimFileOptionNone);
    if(anim) {
        const AnimFileInfo info = anim_file_info(anim);
        std::vector<uint32_t> pixels(info.width * info.height + 1);
        anim_file_set_out_buf(anim, info.width, info.height, pixels.data());
        for(int i = 0; i < 64; i++) {
            const AnimFileFrameInfo frame = anim_file_frame(anim);
            if(frame.flags & (AnimFileFrameFlagError | AnimFileFrameFlagFinished)) {
                break;
            }
        }
        anim_file_free(anim);
    }
    if(xPortGetFreeHeapSize() != free_before) {
        abort();
    }
    return 0;
}
