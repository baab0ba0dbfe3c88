#include "toolbox/tar/tar_archive.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "toolbox/compress.h"
#include "toolbox/path.h"
#include "toolbox/tar/tar_reader.h"

#include <string.h>

#define TAG "TarArch"

namespace {

constexpr size_t kCopyChunk = 16384;
constexpr int kOpenAttempts = 10;
constexpr uint32_t kOpenRetryDelayMs = 25;
constexpr uint32_t kUstarMagicOffset = 257;
// An entry failed and its failure has been logged; ends the walk.
constexpr int kEntryFailed = -100;

const uint8_t kGzipMagic[3] = {0x1F, 0x8B, 0x08};
const uint8_t kUstarMagic[8] = {'u', 's', 't', 'a', 'r', '\0', '0', '0'};

// Source adapter for compressed archives: the archive file and its decoder.
struct CompressStream {
    File* stream;
    CompressStreamDecoder* decoder;
    uint32_t header_skip; // bytes before the compressed data
};

} // namespace

struct TarArchive {
    Storage* storage;
    File* stream;
    MtarReader tar;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
};

namespace {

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

// Extraction.

struct UnpackContext {
    TarArchive* archive;
    const char* destination;
    TarArchiveNameConverter converter;
    ZeliString* name;
    ZeliString* path;
};

bool only_dots_and_spaces(const char* begin, const char* end) {
    size_t dots = 0;
    for(const char* p = begin; p < end; p++) {
        if(*p == '.') {
            dots++;
        } else if(*p != ' ') {
            return false;
        }
    }
    return dots >= 2;
}

// Whether `name`, as path_append will join it (blanks trimmed at both ends), stays below the destination:
// not absolute, no backslash, no drive letter, no part that climbs (".." and the like, which some file
// systems reach by dropping trailing dots and spaces).
bool name_stays_inside(const char* name) {
    const char* begin = name;
    const char* end = name + strlen(name);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while(begin < end && blank(*begin)) {
        begin++;
    }
    while(end > begin && blank(end[-1])) {
        end--;
    }
    if(begin < end && *begin == '/') {
        return false;
    }
    if(end - begin >= 2 && ((begin[0] >= 'a' && begin[0] <= 'z') || (begin[0] >= 'A' && begin[0] <= 'Z')) &&
       begin[1] == ':') {
        return false;
    }
    const char* part = begin;
    for(const char* p = begin; p <= end; p++) {
        if(p < end && *p == '\\') {
            return false;
        }
        if(p == end || *p == '/') {
            if(only_dots_and_spaces(part, p)) {
                return false;
            }
            part = p + 1;
        }
    }
    return true;
}

const char* reader_error_text(int result) {
    switch(result) {
        case MtarResultReadFail:
            return "read failed, the archive is cut short";
        case MtarResultSeekFail:
            return "seek failed, an entry runs past the end";
        case MtarResultBadChecksum:
            return "header checksum mismatch";
        case MtarResultOverflow:
            return "malformed number or size in a header";
        default:
            return "unexpected error";
    }
}

bool extract_file(UnpackContext* ctx, const char* path) {
    TarArchive* archive = ctx->archive;
    File* out = storage_file_alloc(archive->storage);
    ZeliString* parent = zeli_string_alloc();
    path_extract_dirname(path, parent);
    bool opened = false;
    for(int attempt = 1; attempt <= kOpenAttempts && !opened; attempt++) {
        const int left = kOpenAttempts - attempt;
        if(!storage_simply_mkpath(archive->storage, zeli_string_get_cstr(parent))) {
            ZELI_LOG_W(TAG, "Failed to create parent path '%s', retries: %d", path, left);
            continue;
        }
        opened = storage_file_open(out, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
        if(!opened) {
            ZELI_LOG_W(TAG, "Failed to open '%s', retries: %d", path, left);
            storage_file_close(out);
            zeli_delay_ms(kOpenRetryDelayMs);
        }
    }
    zeli_string_free(parent);
    bool ok = opened;
    if(opened) {
        uint8_t* buffer = static_cast<uint8_t*>(memmgr_malloc(kCopyChunk));
        while(!mtar_eof_data(&archive->tar)) {
            const int got = mtar_read_data(&archive->tar, buffer, kCopyChunk);
            if(got <= 0) {
                ZELI_LOG_E(TAG, "Failed to read the data of '%s': %s", path, reader_error_text(got));
                ok = false;
                break;
            }
            // A short write would leave a file that looks complete: it fails the file.
            if(storage_file_write(out, buffer, static_cast<size_t>(got)) != static_cast<size_t>(got)) {
                ZELI_LOG_E(TAG, "Failed to write '%s': %s", path,
                           storage_error_get_desc(storage_file_get_error(out)));
                ok = false;
                break;
            }
        }
        memmgr_free(buffer);
    }
    storage_file_free(out);
    return ok;
}

// "tar -C dir ." names every entry "./..."; a "." part names the folder it stands in and is dropped.
void drop_dot_parts(const char* name, ZeliString* out) {
    zeli_string_reset(out);
    const char* part = name;
    while(*part) {
        const char* end = strchr(part, '/');
        size_t length = end ? (size_t)(end - part) : strlen(part);
        if(!(length == 1 && part[0] == '.')) {
            zeli_string_cat_bytes(out, part, length);
            if(end) {
                zeli_string_push_back(out, '/');
            }
        }
        part += length + (end ? 1 : 0);
    }
}

int unpack_entry(MtarReader*, const MtarHeader* header, void* argument) {
    UnpackContext* ctx = static_cast<UnpackContext*>(argument);
    TarArchive* archive = ctx->archive;
    const char type = header->type;
    if(type == MTAR_TYPE_PAX_EXTENDED || type == MTAR_TYPE_PAX_GLOBAL || type == MTAR_TYPE_GNU_LONG_NAME ||
       type == MTAR_TYPE_GNU_LONG_LINK) {
        // These carry names and attributes for the entries after them; ignoring them would put those
        // entries at the wrong path.
        ZELI_LOG_E(TAG, "Unsupported extended header '%c' (\"%s\"): only plain ustar names can be extracted",
                   type, header->name);
        return kEntryFailed;
    }
    const bool is_directory = type == MTAR_TYPE_DIRECTORY;
    if(archive->unpack_cb && !archive->unpack_cb(header->name, is_directory, archive->unpack_cb_context)) {
        ZELI_LOG_W(TAG, "filter: skipping entry \"%s\"", header->name);
        return MtarResultOk;
    }
    if(is_directory) {
        drop_dot_parts(header->name, ctx->name);
        const char* name = zeli_string_get_cstr(ctx->name);
        if(strcmp(header->name, "/") == 0 || name[0] == '\0') {
            return MtarResultOk;
        }
        if(!name_stays_inside(name)) {
            ZELI_LOG_E(TAG, "Refusing entry \"%s\": it leaves '%s'", header->name, ctx->destination);
            return kEntryFailed;
        }
        path_concat(ctx->destination, name, ctx->path);
        if(!storage_simply_mkpath(archive->storage, zeli_string_get_cstr(ctx->path))) {
            ZELI_LOG_E(TAG, "Failed to create folder '%s'", zeli_string_get_cstr(ctx->path));
            return kEntryFailed;
        }
        return MtarResultOk;
    }
    if(type == MTAR_TYPE_REGULAR) {
        ZELI_LOG_D(TAG, "Extracting %u bytes to '%s'", (unsigned)header->size, header->name);
        drop_dot_parts(header->name, ctx->name);
        if(ctx->converter) {
            ctx->converter(ctx->name);
        }
        if(!name_stays_inside(zeli_string_get_cstr(ctx->name))) {
            ZELI_LOG_E(TAG, "Refusing entry \"%s\": it leaves '%s'", zeli_string_get_cstr(ctx->name),
                       ctx->destination);
            return kEntryFailed;
        }
        path_concat(ctx->destination, zeli_string_get_cstr(ctx->name), ctx->path);
        return extract_file(ctx, zeli_string_get_cstr(ctx->path)) ? MtarResultOk : kEntryFailed;
    }
    ZELI_LOG_W(TAG, "not extracting unsupported type \"%s\"", header->name);
    return MtarResultOk;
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

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    zeli_check(archive);
    zeli_check(destination);
    zeli_check(mtar_is_open(&archive->tar));
    ZELI_LOG_I(TAG, "Restoring '%s'", destination);
    UnpackContext ctx = {archive, destination, converter, zeli_string_alloc(), zeli_string_alloc()};
    const int result = mtar_foreach(&archive->tar, unpack_entry, &ctx);
    if(result != MtarResultOk && result != kEntryFailed) {
        ZELI_LOG_E(TAG, "Archive broken at offset %lu: %s", (unsigned long)archive->tar.last_header,
                   reader_error_text(result));
    }
    zeli_string_free(ctx.name);
    zeli_string_free(ctx.path);
    return result == MtarResultOk;
}

bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total) {
    zeli_check(archive);
    if(!mtar_is_open(&archive->tar) || mtar_access_mode(&archive->tar) != MtarAccessRead) {
        return false;
    }
    if(processed) {
        *processed = static_cast<int32_t>(storage_file_tell(archive->stream));
    }
    if(total) {
        *total = static_cast<int32_t>(storage_file_size(archive->stream));
    }
    return true;
}
