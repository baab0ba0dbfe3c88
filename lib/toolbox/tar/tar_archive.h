#pragma once
// Tar archives on the storage: open a plain, heatshrink-compressed or gzip-compressed ustar archive and
// extract its entries below a destination folder, with a per-entry filter callback. Log tag "TarArch".
//
// Extraction refuses what it cannot place safely or faithfully, and fails with an error line instead:
// names that would leave the destination (a ".." part, a leading "/", a backslash, a drive letter), and
// the records that carry a name the ustar header cannot hold (GNU long names, PAX extended headers); links,
// devices and FIFOs are passed over. The rules are those of tar_entry_rules.h. tar_archive_check applies
// them to the whole archive without writing anything, so that a caller can refuse an archive before it
// changes anything else.
// A null archive is a broken invariant in every operation.

#include "core/zeli_string.h"
#include "storage.h"

#include <stdbool.h>
#include <stdint.h>

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
    TarOpenModeReadGzip = 'g',
    TarOpenModeReadAuto = 'a', // detect from the file's contents
} TarOpenMode;

// Input buffer of the heatshrink decoder for compressed archives.
#define TAR_HEATSHRINK_INPUT_BUFFER 16384u

typedef struct TarArchive TarArchive;

// Called with each entry's name and whether it is a directory; false skips the entry.
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);

// Rewrites a file entry's name in place before it is joined to the destination.
typedef void (*TarArchiveNameConverter)(ZeliString* name);

// A null storage is a broken invariant.
TarArchive* tar_archive_alloc(Storage* storage);
// Closes the archive when it is open and frees it.
void tar_archive_free(TarArchive* archive);

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);

// Extracts every entry below `destination`; `converter` may be null. True when the walk reached the end
// of the archive; entries extracted before a failure stay. An output file that is open elsewhere is tried
// 10 times, 25 ms apart, and then fails its entry: the extraction never waits for a close.
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);

// A path an entry would be extracted to (the destination joined with the entry's name) and whether it is a
// folder; false refuses the entry.
typedef bool (*TarArchiveEntryCheck)(const char* path, bool is_directory, void* context);

// Walks every entry from the start as tar_archive_unpack_to(archive, destination, converter) would, without
// writing anything and without the file callback (every entry counts as extracted). True when the walk
// reached the end record without an entry the extraction would refuse and without one that `check` (may
// be null) refuses; `entries` (may be null) gets the number of entries that passed. What the check cannot
// foresee is the card: a folder or file that cannot be created or written.
bool tar_archive_check(TarArchive* archive, const char* destination, TarArchiveNameConverter converter,
                       TarArchiveEntryCheck check, void* context, uint32_t* entries);

// For an archive open for reading: the archive file's position and size (positions in the compressed file
// for compressed archives); either pointer may be null. False for an archive not open for reading.
bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total);
