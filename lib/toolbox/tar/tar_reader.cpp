#include "toolbox/tar/tar_reader.h"

#include <string.h>

namespace {

// Header layout (offsets and sizes).
constexpr size_t kNameOffset = 0;
constexpr size_t kModeOffset = 100;
constexpr size_t kOwnerOffset = 108;
constexpr size_t kGroupOffset = 116;
constexpr size_t kSizeOffset = 124;
constexpr size_t kMtimeOffset = 136;
constexpr size_t kChecksumOffset = 148;
constexpr size_t kChecksumSize = 8;
constexpr size_t kTypeOffset = 156;
constexpr size_t kLinknameOffset = 157;
constexpr size_t kMagicOffset = 257;
constexpr size_t kPrefixOffset = 345;
// "ustar" and a zero byte: POSIX ustar. (The GNU format's "ustar " has no prefix field.)
constexpr char kUstarMagic[6] = {'u', 's', 't', 'a', 'r', '\0'};

constexpr uint32_t kLastHeaderPosition = 0xFFFFFE00u;

// An octal field: digits, then only spaces up to a NUL or the end of the field. False when a character
// is out of place or the value does not fit 32 bits.
bool parse_octal(const uint8_t* field, size_t size, uint32_t* value) {
    uint64_t result = 0;
    size_t i = 0;
    for(; i < size && field[i] >= '0' && field[i] <= '7'; i++) {
        result = result * 8 + (field[i] - '0');
        if(result > UINT32_MAX) {
            return false;
        }
    }
    for(; i < size && field[i] != '\0'; i++) {
        if(field[i] != ' ') {
            return false;
        }
    }
    *value = static_cast<uint32_t>(result);
    return true;
}

// Copies a text field of `size` bytes, which need not be terminated, and terminates it.
void copy_text(char* out, const uint8_t* field, size_t size) {
    size_t length = 0;
    while(length < size && field[length] != '\0') {
        length++;
    }
    memcpy(out, field, length);
    out[length] = '\0';
}

int source_read(MtarReader* tar, void* data, unsigned size) {
    const int result = tar->ops->read(tar->stream, data, size);
    if(result < 0) {
        return result;
    }
    if(static_cast<unsigned>(result) != size) {
        return MtarResultReadFail;
    }
    tar->pos += size;
    return result;
}

int source_seek(MtarReader* tar, uint32_t position) {
    const int result = tar->ops->seek(tar->stream, position);
    if(result < 0) {
        return result;
    }
    tar->pos = position;
    return MtarResultOk;
}

} // namespace

int mtar_header_decode(const uint8_t raw[MTAR_BLOCK_SIZE], MtarHeader* header) {
    if(raw[kChecksumOffset] == 0) {
        return MtarResultNullRecord;
    }
    uint32_t stored = 0;
    if(!parse_octal(raw + kChecksumOffset, kChecksumSize, &stored)) {
        return MtarResultOverflow;
    }
    // The checksum field itself counts as eight spaces.
    uint32_t computed = 256;
    for(size_t i = 0; i < MTAR_BLOCK_SIZE; i++) {
        if(i < kChecksumOffset || i >= kChecksumOffset + kChecksumSize) {
            computed += raw[i];
        }
    }
    if(stored != computed) {
        return MtarResultBadChecksum;
    }
    MtarHeader decoded;
    if(!parse_octal(raw + kModeOffset, 8, &decoded.mode) ||
       !parse_octal(raw + kOwnerOffset, 8, &decoded.owner) ||
       !parse_octal(raw + kGroupOffset, 8, &decoded.group) ||
       !parse_octal(raw + kSizeOffset, 12, &decoded.size) ||
       !parse_octal(raw + kMtimeOffset, 12, &decoded.mtime)) {
        return MtarResultOverflow;
    }
    decoded.type = raw[kTypeOffset] == 0 ? MTAR_TYPE_REGULAR : static_cast<char>(raw[kTypeOffset]);
    size_t length = 0;
    if(memcmp(raw + kMagicOffset, kUstarMagic, sizeof(kUstarMagic)) == 0 && raw[kPrefixOffset] != 0) {
        copy_text(decoded.name, raw + kPrefixOffset, MTAR_PREFIX_FIELD);
        length = strlen(decoded.name);
        decoded.name[length++] = '/';
    }
    copy_text(decoded.name + length, raw + kNameOffset, MTAR_NAME_FIELD);
    copy_text(decoded.linkname, raw + kLinknameOffset, MTAR_NAME_FIELD);
    *header = decoded;
    return MtarResultOk;
}

void mtar_init(MtarReader* tar, MtarAccess access, const MtarOps* ops, void* stream) {
    memset(tar, 0, sizeof(*tar));
    tar->access = access;
    tar->ops = ops;
    tar->stream = stream;
}

int mtar_close(MtarReader* tar) {
    const int result = tar->ops ? tar->ops->close(tar->stream) : MtarResultOk;
    tar->ops = nullptr;
    tar->stream = nullptr;
    return result;
}

bool mtar_is_open(const MtarReader* tar) {
    return tar->ops != nullptr;
}

MtarAccess mtar_access_mode(const MtarReader* tar) {
    return tar->access;
}

int mtar_rewind(MtarReader* tar) {
    tar->header_loaded = false;
    return source_seek(tar, 0);
}

int mtar_next(MtarReader* tar) {
    if(tar->header_loaded) {
        tar->header_loaded = false;
        const uint64_t next =
            (static_cast<uint64_t>(tar->data_end) + MTAR_BLOCK_SIZE - 1) / MTAR_BLOCK_SIZE * MTAR_BLOCK_SIZE;
        if(next >= kLastHeaderPosition) {
            return MtarResultOverflow;
        }
        if(next != tar->pos) {
            const int result = source_seek(tar, static_cast<uint32_t>(next));
            if(result < 0) {
                return result;
            }
        }
    }
    if(tar->pos >= kLastHeaderPosition) {
        return MtarResultOverflow;
    }
    tar->last_header = tar->pos;
    const int read = source_read(tar, tar->raw, MTAR_BLOCK_SIZE);
    if(read < 0) {
        return read;
    }
    const int decoded = mtar_header_decode(tar->raw, &tar->header);
    if(decoded < 0) {
        return decoded;
    }
    const uint64_t data_end = static_cast<uint64_t>(tar->pos) + tar->header.size;
    if(data_end > UINT32_MAX) {
        return MtarResultOverflow;
    }
    tar->data_end = static_cast<uint32_t>(data_end);
    tar->header_loaded = true;
    return MtarResultOk;
}

const MtarHeader* mtar_header(const MtarReader* tar) {
    return &tar->header;
}

int mtar_foreach(MtarReader* tar, MtarForeachCallback callback, void* argument) {
    int result = mtar_rewind(tar);
    while(result == MtarResultOk) {
        result = mtar_next(tar);
        if(result == MtarResultNullRecord) {
            return MtarResultOk;
        }
        if(result == MtarResultOk) {
            result = callback(tar, &tar->header, argument);
        }
    }
    return result;
}

int mtar_read_data(MtarReader* tar, void* buffer, unsigned size) {
    if(!tar->header_loaded || tar->pos >= tar->data_end) {
        return 0;
    }
    const uint32_t remaining = tar->data_end - tar->pos;
    const unsigned count = size < remaining ? size : remaining;
    return source_read(tar, buffer, count);
}

bool mtar_eof_data(const MtarReader* tar) {
    return !tar->header_loaded || tar->pos >= tar->data_end;
}
