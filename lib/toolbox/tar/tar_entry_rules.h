#pragma once
// The rules by which an archive entry is extracted, passed over or refused: one rule set for the
// extraction, for the check that runs before anything is removed, and for the host tools that check
// packages, so that all three judge every entry alike.
//
// Plain code without the firmware's runtime (no allocation, no storage).
//
// The rules, decided per entry type:
//   - a regular file ('0' or a zero type byte) is extracted, a folder ('5') is created; for both, the name
//     with its "." parts dropped must stay below the destination (tar_entry_name_stays_inside), else the
//     entry is refused;
//   - a folder whose name is empty once its "." parts are dropped, or exactly "/", names the destination
//     itself and is passed over;
//   - records that carry names and attributes for the entries after them (PAX extended and global headers,
//     GNU long names and long link names) are refused: ignoring them would put those entries at the wrong
//     path;
//   - every other type (hard and symbolic links, devices, FIFOs, contiguous files, unknown letters) is
//     passed over with a warning and does not fail the archive: nothing of it is written, so nothing of it
//     can land outside the destination.

#include <stdbool.h>
#include <stddef.h>

typedef enum {
    TarEntryKindFile,       // extracted
    TarEntryKindDirectory,  // created
    TarEntryKindNameRecord, // refused
    TarEntryKindOther,      // passed over
} TarEntryKind;

TarEntryKind tar_entry_kind(char type);

// Copies `name` to `out` without its "." parts ("tar -C dir ." names every entry "./..."); a trailing "/"
// stays. False when the result and its terminator do not fit `out_size` bytes (never when `out_size` is
// at least strlen(name) + 1).
bool tar_entry_drop_dot_parts(const char* name, char* out, size_t out_size);

// Whether `name`, as it is joined to the destination (blanks trimmed at both ends), stays below it: not
// absolute, no backslash, no drive letter, no part that climbs (".." and the like, which some file systems
// reach by dropping trailing dots and spaces: "...", ".. ").
bool tar_entry_name_stays_inside(const char* name);

// Whether a folder entry whose name has its "." parts dropped (`clean_name`) names the destination itself.
bool tar_entry_names_destination(const char* name, const char* clean_name);
