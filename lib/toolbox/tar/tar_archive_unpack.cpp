// Extraction of a tar archive below a destination folder, and the check that walks the archive as the
// extraction would, without writing, so that an archive the extraction would refuse is found before
// anything else is done with it. Both judge entries by the rules of tar_entry_rules.

#include "tar_archive_i.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "toolbox/path.h"
#include "toolbox/tar/tar_entry_rules.h"

#include <string.h>

#define TAG TAR_ARCHIVE_TAG

namespace {

constexpr size_t kCopyChunk = 16384;
constexpr int kOpenAttempts = 10;
constexpr uint32_t kOpenRetryDelayMs = 25;
// An entry failed and its failure has been logged; ends the walk.
constexpr int kEntryFailed = -100;

struct UnpackContext {
    TarArchive* archive;
    const char* destination;
    TarArchiveNameConverter converter;
    TarArchiveEntryCheck check; // for the check only
    void* check_context;
    uint32_t entries;              // entries the check passed
    char clean[MTAR_NAME_MAX + 1]; // the entry's name without its "." parts
    ZeliString* name;
    ZeliString* path;
    // The folder made (or found there) last: the files of an archive come folder by folder, and each
    // one into the same folder as the file before it needs no walk to make its folder again.
    ZeliString* made;
};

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
        if(attempt > 1 || !zeli_string_equal(parent, ctx->made)) {
            if(!storage_simply_mkpath(archive->storage, zeli_string_get_cstr(parent))) {
                ZELI_LOG_W(TAG, "Failed to create parent path '%s', retries: %d", path, left);
                zeli_string_reset(ctx->made);
                continue;
            }
            zeli_string_set(ctx->made, parent);
        }
        // Without waiting while the file is open elsewhere: the holder may be this very thread (a file the
        // caller keeps open, the archive itself), whose close would never come. The attempts bound the
        // wait instead, to about 250 ms.
        opened = storage_file_open(out, path, FSAM_WRITE,
                                   static_cast<FS_OpenMode>(FSOM_CREATE_ALWAYS | FSOM_NONBLOCKING));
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

// What one entry comes to under the shared entry rules; a refusal is logged here. For a folder or a
// file, ctx->path holds where it goes.
enum class EntryPlan { Refuse, PassOver, Skip, MakeFolder, WriteFile };

EntryPlan plan_entry(UnpackContext* ctx, const MtarHeader* header, bool extracting) {
    TarArchive* archive = ctx->archive;
    const TarEntryKind kind = tar_entry_kind(header->type);
    if(kind == TarEntryKindNameRecord) {
        ZELI_LOG_E(TAG, "Unsupported extended header '%c' (\"%s\"): only plain ustar names can be extracted",
                   header->type, header->name);
        return EntryPlan::Refuse;
    }
    const bool is_directory = kind == TarEntryKindDirectory;
    // The filter belongs to the extraction; the check judges every entry as if it were extracted.
    if(extracting && archive->unpack_cb &&
       !archive->unpack_cb(header->name, is_directory, archive->unpack_cb_context)) {
        ZELI_LOG_W(TAG, "filter: skipping entry \"%s\"", header->name);
        return EntryPlan::PassOver;
    }
    if(kind == TarEntryKindOther) {
        return EntryPlan::Skip;
    }
    // The reader's names fit MTAR_NAME_MAX, and dropping parts never makes a name longer.
    zeli_check(tar_entry_drop_dot_parts(header->name, ctx->clean, sizeof(ctx->clean)));
    if(is_directory) {
        if(tar_entry_names_destination(header->name, ctx->clean)) {
            return EntryPlan::PassOver;
        }
        if(!tar_entry_name_stays_inside(ctx->clean)) {
            ZELI_LOG_E(TAG, "Refusing entry \"%s\": it leaves '%s'", header->name, ctx->destination);
            return EntryPlan::Refuse;
        }
        path_concat(ctx->destination, ctx->clean, ctx->path);
        return EntryPlan::MakeFolder;
    }
    zeli_string_set_str(ctx->name, ctx->clean);
    if(ctx->converter) {
        ctx->converter(ctx->name);
    }
    if(!tar_entry_name_stays_inside(zeli_string_get_cstr(ctx->name))) {
        ZELI_LOG_E(TAG, "Refusing entry \"%s\": it leaves '%s'", zeli_string_get_cstr(ctx->name),
                   ctx->destination);
        return EntryPlan::Refuse;
    }
    path_concat(ctx->destination, zeli_string_get_cstr(ctx->name), ctx->path);
    return EntryPlan::WriteFile;
}

int unpack_entry(MtarReader*, const MtarHeader* header, void* argument) {
    UnpackContext* ctx = static_cast<UnpackContext*>(argument);
    switch(plan_entry(ctx, header, true)) {
        case EntryPlan::Refuse:
            return kEntryFailed;
        case EntryPlan::PassOver:
            return MtarResultOk;
        case EntryPlan::Skip:
            ZELI_LOG_W(TAG, "not extracting unsupported type \"%s\"", header->name);
            return MtarResultOk;
        case EntryPlan::MakeFolder:
            if(!storage_simply_mkpath(ctx->archive->storage, zeli_string_get_cstr(ctx->path))) {
                ZELI_LOG_E(TAG, "Failed to create folder '%s'", zeli_string_get_cstr(ctx->path));
                return kEntryFailed;
            }
            zeli_string_set(ctx->made, ctx->path);
            return MtarResultOk;
        case EntryPlan::WriteFile:
            ZELI_LOG_D(TAG, "Extracting %u bytes to '%s'", (unsigned)header->size, header->name);
            return extract_file(ctx, zeli_string_get_cstr(ctx->path)) ? MtarResultOk : kEntryFailed;
    }
    return kEntryFailed;
}

int check_entry(MtarReader*, const MtarHeader* header, void* argument) {
    UnpackContext* ctx = static_cast<UnpackContext*>(argument);
    const EntryPlan plan = plan_entry(ctx, header, false);
    if(plan == EntryPlan::Refuse) {
        return kEntryFailed;
    }
    if((plan == EntryPlan::MakeFolder || plan == EntryPlan::WriteFile) && ctx->check &&
       !ctx->check(zeli_string_get_cstr(ctx->path), plan == EntryPlan::MakeFolder, ctx->check_context)) {
        ZELI_LOG_E(TAG, "Refusing entry \"%s\": '%s' may not be written", header->name,
                   zeli_string_get_cstr(ctx->path));
        return kEntryFailed;
    }
    ctx->entries++;
    return MtarResultOk;
}

// Runs `callback` over every entry from the start; true when the walk reached the end record.
bool walk_entries(TarArchive* archive, UnpackContext* ctx, MtarForeachCallback callback) {
    const int result = mtar_foreach(&archive->tar, callback, ctx);
    if(result != MtarResultOk && result != kEntryFailed) {
        ZELI_LOG_E(TAG, "Archive broken at offset %lu: %s", (unsigned long)archive->tar.last_header,
                   reader_error_text(result));
    }
    return result == MtarResultOk;
}

UnpackContext* context_alloc(TarArchive* archive, const char* destination,
                             TarArchiveNameConverter converter) {
    UnpackContext* ctx = static_cast<UnpackContext*>(memmgr_calloc(1, sizeof(UnpackContext)));
    ctx->archive = archive;
    ctx->destination = destination;
    ctx->converter = converter;
    ctx->name = zeli_string_alloc();
    ctx->path = zeli_string_alloc();
    ctx->made = zeli_string_alloc();
    return ctx;
}

void context_free(UnpackContext* ctx) {
    zeli_string_free(ctx->name);
    zeli_string_free(ctx->path);
    zeli_string_free(ctx->made);
    memmgr_free(ctx);
}

} // namespace

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    zeli_check(archive);
    zeli_check(destination);
    zeli_check(mtar_is_open(&archive->tar));
    ZELI_LOG_I(TAG, "Restoring '%s'", destination);
    UnpackContext* ctx = context_alloc(archive, destination, converter);
    const bool ok = walk_entries(archive, ctx, unpack_entry);
    context_free(ctx);
    return ok;
}

bool tar_archive_check(TarArchive* archive, const char* destination, TarArchiveNameConverter converter,
                       TarArchiveEntryCheck check, void* context, uint32_t* entries) {
    zeli_check(archive);
    zeli_check(destination);
    zeli_check(mtar_is_open(&archive->tar));
    UnpackContext* ctx = context_alloc(archive, destination, converter);
    ctx->check = check;
    ctx->check_context = context;
    const bool ok = walk_entries(archive, ctx, check_entry);
    if(entries) {
        *entries = ctx->entries;
    }
    context_free(ctx);
    return ok;
}
