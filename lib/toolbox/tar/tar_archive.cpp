// Tar archives: opening (plain, compressed or detected), the sources under the tar reader, and the read
// progress. The extraction and the check before it are in tar_archive_unpack.

#include "tar_archive_i.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "toolbox/compress.h"

#include <string.h>

#define TAG TAR_ARCHIVE_TAG

namespace {

constexpr uint32_t kUstarMagicOffset = 257;

const uint8_t kGzipMagic[3] = {0x1F, 0x8B, 0x08};
const uint8_t kUstarMagic[8] = {'u', 's', 't', 'a', 'r', '\0', '0', '0'};

// Source adapter for compressed archives: the archive file and its decoder.
struct CompressStream {
    File* stream;
    CompressStreamDecoder* decoder;
    uint32_t header_skip; // bytes before the compressed data
};

// File source.

int file_read(void* stream, void* data, unsigned size) {
    return storage_file_read(static_cast<File*>(stream), data, size) == size ? static_cast<int>(size)
                                                                             : MtarResultReadFail;
}

int file_write(void* stream, const void* data, unsigned size) {
    return storage_file_write(static_cast<File*>(stream), data, size) == size ? static_cast<int>(size)
                                                                              : MtarResultWriteFail;
}

int file_seek(void* stream, unsigned position) {
    return storage_file_seek(static_cast<File*>(stream), position, true) ? MtarResultOk : MtarResultSeekFail;
}

int file_close(void* stream) {
    storage_file_close(static_cast<File*>(stream));
    return MtarResultOk;
}

const MtarOps file_ops = {file_read, file_write, file_seek, file_close};

// Plain archives are read ahead in large pieces: an entry's header, its data and the end of its last
// block come out of one card read instead of three. After a seek away from the buffer (the check's walk
// from header to header) a fill reads only what is asked, so that a walk over headers reads no data.
constexpr uint32_t kReadAhead = 16384;

int ahead_read(void* stream, void* data, unsigned size) {
    TarArchive* a = static_cast<TarArchive*>(stream);
    uint8_t* out = static_cast<uint8_t*>(data);
    unsigned done = 0;
    while(done < size) {
        if(a->ahead_at == a->ahead_size) {
            const uint32_t start = a->ahead_start + a->ahead_size;
            uint32_t want = kReadAhead;
            if(a->ahead_jumped) {
                const uint32_t asked =
                    ((size - done) + MTAR_BLOCK_SIZE - 1) / MTAR_BLOCK_SIZE * MTAR_BLOCK_SIZE;
                want = asked < kReadAhead ? asked : kReadAhead;
                a->ahead_jumped = false;
            }
            const size_t got = storage_file_read(a->stream, a->ahead, want);
            a->ahead_start = start;
            a->ahead_size = (uint32_t)got;
            a->ahead_at = 0;
            if(got == 0) {
                return MtarResultReadFail;
            }
        }
        const uint32_t n =
            a->ahead_size - a->ahead_at < size - done ? a->ahead_size - a->ahead_at : size - done;
        memcpy(out + done, a->ahead + a->ahead_at, n);
        a->ahead_at += n;
        done += n;
    }
    return (int)size;
}

int ahead_write(void*, const void*, unsigned) {
    return MtarResultWriteFail;
}

int ahead_seek(void* stream, unsigned position) {
    TarArchive* a = static_cast<TarArchive*>(stream);
    if(position >= a->ahead_start && position <= a->ahead_start + a->ahead_size) {
        a->ahead_at = position - a->ahead_start;
        return MtarResultOk;
    }
    if(!storage_file_seek(a->stream, position, true)) {
        return MtarResultSeekFail;
    }
    a->ahead_start = position;
    a->ahead_size = 0;
    a->ahead_at = 0;
    a->ahead_jumped = true;
    return MtarResultOk;
}

int ahead_close(void* stream) {
    TarArchive* a = static_cast<TarArchive*>(stream);
    memmgr_free(a->ahead);
    a->ahead = nullptr;
    storage_file_close(a->stream);
    return MtarResultOk;
}

const MtarOps ahead_ops = {ahead_read, ahead_write, ahead_seek, ahead_close};

// Compressed source.

ssize_t compressed_source_read(void* context, uint8_t* buffer, size_t size) {
    File* file = static_cast<CompressStream*>(context)->stream;
    const size_t got = storage_file_read(file, buffer, size);
    if(storage_file_get_error(file) != FSE_OK) {
        return -1;
    }
    return static_cast<ssize_t>(got);
}

int compressed_read(void* stream, void* data, unsigned size) {
    const ssize_t got = compress_stream_decoder_read(static_cast<CompressStream*>(stream)->decoder,
                                                     static_cast<uint8_t*>(data), size);
    return got < 0 ? MtarResultReadFail : static_cast<int>(got);
}

int compressed_write(void*, const void*, unsigned) {
    return MtarResultWriteFail;
}

int compressed_seek(void* stream, unsigned position) {
    CompressStream* cs = static_cast<CompressStream*>(stream);
    if(position == 0) {
        const bool ok = storage_file_seek(cs->stream, cs->header_skip, true) &&
                        compress_stream_decoder_reset(cs->decoder);
        return ok ? MtarResultOk : MtarResultSeekFail;
    }
    return compress_stream_decoder_seek(cs->decoder, position) ? MtarResultOk : MtarResultSeekFail;
}

int compressed_close(void* stream) {
    CompressStream* cs = static_cast<CompressStream*>(stream);
    compress_stream_decoder_free(cs->decoder);
    storage_file_close(cs->stream);
    memmgr_free(cs);
    return MtarResultOk;
}

const MtarOps compressed_ops = {compressed_read, compressed_write, compressed_seek, compressed_close};

CompressStream* compress_stream_alloc(File* file, uint32_t header_skip) {
    CompressStream* cs = static_cast<CompressStream*>(memmgr_calloc(1, sizeof(CompressStream)));
    cs->stream = file;
    cs->header_skip = header_skip;
    return cs;
}

// Reads exactly `size` bytes at `offset` from the start.
bool read_at(File* file, uint32_t offset, void* data, size_t size) {
    return storage_file_seek(file, offset, true) && storage_file_read(file, data, size) == size;
}

bool detect_mode(Storage* storage, const char* path, TarOpenMode* mode) {
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ZELI_LOG_E(TAG, "Cannot open file: %s", path);
        storage_file_free(file);
        return false;
    }
    uint8_t magic[8];
    HeatshrinkStreamHeader header;
    if(read_at(file, 0, &header, sizeof(header.magic)) && header.magic == HEATSHRINK_STREAM_MAGIC) {
        ZELI_LOG_D(TAG, "Heatshrink detected");
        *mode = TarOpenModeReadHeatshrink;
    } else if(read_at(file, 0, magic, 4) && memcmp(magic, kGzipMagic, sizeof(kGzipMagic)) == 0) {
        ZELI_LOG_D(TAG, "Gzip detected");
        *mode = TarOpenModeReadGzip;
    } else if(read_at(file, kUstarMagicOffset, magic, sizeof(kUstarMagic)) &&
              memcmp(magic, kUstarMagic, sizeof(kUstarMagic)) == 0) {
        ZELI_LOG_D(TAG, "Tarball detected");
        *mode = TarOpenModeRead;
    } else {
        ZELI_LOG_W(TAG, "File format cannot be recognized, assuming TAR");
        *mode = TarOpenModeRead;
    }
    storage_file_free(file);
    return true;
}

bool open_heatshrink(TarArchive* archive, const char* path) {
    HeatshrinkStreamHeader header;
    if(storage_file_read(archive->stream, &header, sizeof(header)) != sizeof(header) ||
       header.magic != HEATSHRINK_STREAM_MAGIC) {
        ZELI_LOG_E(TAG, "Not a heatshrink archive: %s", path);
        return false;
    }
    // The parameters come from the file: bound them before anything is allocated for them.
    if(!compress_heatshrink_parameters_valid(header.window_sz2, header.lookahead_sz2)) {
        ZELI_LOG_E(TAG, "Heatshrink window %u or lookahead %u out of range: %s", header.window_sz2,
                   header.lookahead_sz2, path);
        return false;
    }
    const CompressConfigHeatshrink config = {header.window_sz2, header.lookahead_sz2,
                                             TAR_HEATSHRINK_INPUT_BUFFER};
    CompressStream* cs = compress_stream_alloc(archive->stream, sizeof(header));
    cs->decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, compressed_source_read, cs);
    mtar_init(&archive->tar, MtarAccessRead, &compressed_ops, cs);
    return true;
}

bool open_gzip(TarArchive* archive) {
    CompressStream* cs = compress_stream_alloc(archive->stream, 0);
    cs->decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, compressed_source_read, cs);
    if(!cs->decoder) {
        memmgr_free(cs);
        return false;
    }
    mtar_init(&archive->tar, MtarAccessRead, &compressed_ops, cs);
    return true;
}

} // namespace

TarArchive* tar_archive_alloc(Storage* storage) {
    zeli_check(storage);
    TarArchive* archive = static_cast<TarArchive*>(memmgr_calloc(1, sizeof(TarArchive)));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    zeli_check(archive);
    if(mtar_is_open(&archive->tar)) {
        mtar_close(&archive->tar);
    }
    storage_file_free(archive->stream);
    memmgr_free(archive);
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    zeli_check(archive);
    zeli_check(path);
    zeli_check(!mtar_is_open(&archive->tar));
    if(mode == TarOpenModeReadAuto && !detect_mode(archive->storage, path, &mode)) {
        return false;
    }
    FS_AccessMode access = FSAM_READ;
    FS_OpenMode open_mode = FSOM_OPEN_EXISTING;
    MtarAccess tar_access = MtarAccessRead;
    switch(mode) {
        case TarOpenModeRead:
        case TarOpenModeReadHeatshrink:
        case TarOpenModeReadGzip:
            break;
        case TarOpenModeWrite:
            access = FSAM_WRITE;
            open_mode = FSOM_CREATE_ALWAYS;
            tar_access = MtarAccessWrite;
            break;
        default:
            return false;
    }
    if(!storage_file_open(archive->stream, path, access, open_mode)) {
        ZELI_LOG_E(TAG, "Cannot open file: %s", path);
        storage_file_close(archive->stream);
        return false;
    }
    bool ok = true;
    if(mode == TarOpenModeReadHeatshrink) {
        ok = open_heatshrink(archive, path);
    } else if(mode == TarOpenModeReadGzip) {
        ok = open_gzip(archive);
    } else if(tar_access == MtarAccessRead) {
        archive->ahead = static_cast<uint8_t*>(memmgr_malloc(kReadAhead));
        archive->ahead_start = 0;
        archive->ahead_size = 0;
        archive->ahead_at = 0;
        archive->ahead_jumped = true;
        mtar_init(&archive->tar, tar_access, &ahead_ops, archive);
    } else {
        mtar_init(&archive->tar, tar_access, &file_ops, archive->stream);
    }
    if(!ok) {
        storage_file_close(archive->stream);
    }
    return ok;
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    zeli_check(archive);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total) {
    zeli_check(archive);
    if(!mtar_is_open(&archive->tar) || mtar_access_mode(&archive->tar) != MtarAccessRead) {
        return false;
    }
    if(processed) {
        *processed = static_cast<int32_t>(archive->ahead ? archive->ahead_start + archive->ahead_at
                                                         : storage_file_tell(archive->stream));
    }
    if(total) {
        *total = static_cast<int32_t>(storage_file_size(archive->stream));
    }
    return true;
}
