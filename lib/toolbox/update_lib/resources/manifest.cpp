#include "toolbox/update_lib/resources/manifest.h"

#include "core/check.h"
#include "core/memmgr.h"
#include "toolbox/hex.h"
#include "toolbox/stream/buffered_file_stream.h"
#include "toolbox/stream/stream.h"
#include "toolbox/strint.h"

#include <cstring>

struct ResourceManifestReader {
    Storage* storage;
    Stream* stream;
    ZeliString* linebuf;
    ResourceManifestEntry entry;
    // Where the backward reading stands: the start of the line it returned last.
    bool backward;
    size_t backward_position;
};

namespace {

constexpr const char* kTrim = " \t\r\n";
constexpr size_t kHashDigits = 32;

enum class Line { Entry, PassOver, End };

void clear_entry(ResourceManifestEntry* entry) {
    entry->type = ResourceManifestEntryTypeUnknown;
    zeli_string_reset(entry->name);
    entry->size = 0;
    memset(entry->hash, 0, sizeof(entry->hash));
}

// Parses the line in `linebuf` into the entry.
Line parse_line(ResourceManifestReader* r) {
    ZeliString* line = r->linebuf;
    ResourceManifestEntry* entry = &r->entry;
    clear_entry(entry);
    zeli_string_trim(line, kTrim);
    if(zeli_string_empty(line)) {
        return Line::PassOver;
    }
    const char type = zeli_string_get_char(line, 0);
    if(type == 'V' || type == 'T' || type == 'D') {
        entry->type = type == 'V'   ? ResourceManifestEntryTypeVersion
                      : type == 'T' ? ResourceManifestEntryTypeTimestamp
                                    : ResourceManifestEntryTypeDirectory;
        zeli_string_right(line, 2);
        zeli_string_set(entry->name, line);
        return Line::Entry;
    }
    if(type != 'F') {
        return Line::PassOver;
    }
    zeli_string_right(line, 2);
    if(zeli_string_search_char(line, ':', 0) != kHashDigits) {
        return Line::PassOver;
    }
    char digits[kHashDigits + 1];
    memcpy(digits, zeli_string_get_cstr(line), kHashDigits);
    digits[kHashDigits] = '\0';
    hex_chars_to_uint8(digits, entry->hash, sizeof(entry->hash));
    zeli_string_right(line, kHashDigits + 1);
    uint32_t size = 0;
    if(strint_to_uint32(zeli_string_get_cstr(line), nullptr, &size, 10) != StrintParseNoError) {
        clear_entry(entry);
        return Line::End;
    }
    const size_t colon = zeli_string_search_char(line, ':', 0);
    zeli_string_right(line, colon == ZELI_STRING_FAILURE ? zeli_string_size(line) : colon + 1);
    entry->type = ResourceManifestEntryTypeFile;
    entry->size = size;
    zeli_string_set(entry->name, line);
    return Line::Entry;
}

} // namespace

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    zeli_check(storage);
    ResourceManifestReader* r =
        static_cast<ResourceManifestReader*>(memmgr_calloc(1, sizeof(ResourceManifestReader)));
    r->storage = storage;
    r->stream = buffered_file_stream_alloc(storage);
    r->linebuf = zeli_string_alloc();
    r->entry.name = zeli_string_alloc();
    clear_entry(&r->entry);
    return r;
}

void resource_manifest_reader_free(ResourceManifestReader* resource_manifest) {
    zeli_check(resource_manifest);
    zeli_string_free(resource_manifest->linebuf);
    zeli_string_free(resource_manifest->entry.name);
    buffered_file_stream_close(resource_manifest->stream);
    stream_free(resource_manifest->stream);
    memmgr_free(resource_manifest);
}

bool resource_manifest_reader_open(ResourceManifestReader* resource_manifest, const char* filename) {
    zeli_check(resource_manifest);
    zeli_check(filename);
    resource_manifest->backward = false;
    return buffered_file_stream_open(resource_manifest->stream, filename, FSAM_READ, FSOM_OPEN_EXISTING);
}

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* resource_manifest) {
    zeli_check(resource_manifest);
    resource_manifest->backward = false;
    for(;;) {
        clear_entry(&resource_manifest->entry);
        if(!stream_read_line(resource_manifest->stream, resource_manifest->linebuf)) {
            return nullptr;
        }
        switch(parse_line(resource_manifest)) {
            case Line::Entry:
                return &resource_manifest->entry;
            case Line::End:
                return nullptr;
            case Line::PassOver:
                break;
        }
    }
}

ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* resource_manifest) {
    zeli_check(resource_manifest);
    ResourceManifestReader* r = resource_manifest;
    Stream* s = r->stream;
    if(!r->backward) {
        // Backwards from where the forward reading stopped.
        r->backward = true;
        r->backward_position = stream_tell(s);
    }
    const size_t stay = stream_tell(s);
    size_t end = r->backward_position; // the lines before this position are still to be read
    while(end > 0) {
        // The line that ends just before `end`: its LF (if any) is the byte at end - 1; it starts after the
        // LF before that.
        uint8_t last = 0;
        zeli_check(stream_seek(s, (int32_t)(end - 1), StreamOffsetFromStart));
        zeli_check(stream_read(s, &last, 1) == 1);
        zeli_check(stream_seek(s, (int32_t)(last == '\n' ? end - 1 : end), StreamOffsetFromStart));
        const size_t start = stream_seek_to_char(s, '\n', StreamDirectionBackward) ? stream_tell(s) + 1 : 0;
        zeli_check(stream_seek(s, (int32_t)start, StreamOffsetFromStart));
        end = start;
        if(!stream_read_line(s, r->linebuf)) {
            continue;
        }
        if(parse_line(r) == Line::Entry) {
            r->backward_position = start;
            return &r->entry;
        }
    }
    r->backward_position = 0;
    clear_entry(&r->entry);
    stream_seek(s, (int32_t)stay, StreamOffsetFromStart);
    return nullptr;
}

bool resource_manifest_rewind(ResourceManifestReader* resource_manifest) {
    zeli_check(resource_manifest);
    resource_manifest->backward = false;
    return stream_rewind(resource_manifest->stream);
}
