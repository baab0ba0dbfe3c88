// Fuzz harness of the ustar reader.
//
// Input: an archive. The harness walks it, reading every entry's data in pieces, and checks what the
// reader promises: joined names fit their buffer, each entry yields exactly its size in data, the walk
// ends, and positions never pass the end of the source.

#include "toolbox/tar/tar_reader.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

void require(bool condition) {
    if(!condition) {
        abort();
    }
}

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int source_read(void* stream, void* data, unsigned size) {
    Source* s = static_cast<Source*>(stream);
    if(s->pos + size > s->size) {
        return MtarResultReadFail;
    }
    memcpy(data, s->data + s->pos, size);
    s->pos += size;
    return static_cast<int>(size);
}

int source_write(void*, const void*, unsigned) {
    return MtarResultWriteFail;
}

int source_seek(void* stream, unsigned position) {
    Source* s = static_cast<Source*>(stream);
    if(position > s->size) {
        return MtarResultSeekFail;
    }
    s->pos = position;
    return MtarResultOk;
}

int source_close(void*) {
    return MtarResultOk;
}

const MtarOps ops = {source_read, source_write, source_seek, source_close};

struct Walk {
    size_t entries;
    size_t limit;
};

int visit(MtarReader* tar, const MtarHeader* header, void* argument) {
    Walk* walk = static_cast<Walk*>(argument);
    require(++walk->entries <= walk->limit);
    require(strlen(header->name) <= MTAR_NAME_MAX);
    require(strlen(header->linkname) <= MTAR_NAME_FIELD);
    uint8_t piece[700];
    size_t total = 0;
    while(!mtar_eof_data(tar)) {
        const int got = mtar_read_data(tar, piece, sizeof(piece));
        if(got < 0) {
            return got;
        }
        require(got > 0);
        total += static_cast<size_t>(got);
    }
    require(total == header->size);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Source source = {data, size, 0};
    MtarReader tar;
    mtar_init(&tar, MtarAccessRead, &ops, &source);
    Walk walk = {0, size / MTAR_BLOCK_SIZE};
    const int result = mtar_foreach(&tar, visit, &walk);
    require(result == 0 || result == MtarResultReadFail || result == MtarResultSeekFail ||
            result == MtarResultBadChecksum || result == MtarResultOverflow);
    require(source.pos <= size);
    require(mtar_close(&tar) == 0);
    return 0;
}
