#pragma once
// The resources manifest "/ext/Manifest": one entry per line (LF, CR dropped), each line trimmed of spaces,
// tabs, CR and LF; the first character gives the type, the second is a separator that is not examined:
//   V<sep>text                     version (the text is the entry's name)
//   T<sep>text                     timestamp
//   D<sep>path                     folder, relative to /ext
//   F<sep><32 hex digits>:<size>:<path>  file, with its 16-byte hash and decimal size
// Empty lines, lines of other types and F lines whose ":" is not right after the 32 digits are passed over;
// an F line whose size does not parse ends the reading.

#include "core/zeli_string.h"
#include "storage.h"

#include <stdbool.h>
#include <stdint.h>

typedef enum {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryType;

typedef struct {
    ResourceManifestEntryType type;
    ZeliString* name;
    uint32_t size;    // file entries only, else 0
    uint8_t hash[16]; // file entries only, else zero
} ResourceManifestEntry;

typedef struct ResourceManifestReader ResourceManifestReader;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);
void resource_manifest_reader_free(ResourceManifestReader* resource_manifest);
// Opens the file for reading, existing file only.
bool resource_manifest_reader_open(ResourceManifestReader* resource_manifest, const char* filename);
// The next recognised entry, or null at the end of the file (or at an F line whose size does not parse).
// The entry belongs to the reader and is valid until the next call.
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* resource_manifest);
// After the forward reading has ended: the entries it returned, in exact reverse order, one per call;
// null after the first, leaving the position where it was.
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* resource_manifest);
// Back to the start for another forward reading.
bool resource_manifest_rewind(ResourceManifestReader* resource_manifest);
