#pragma once
// The resources archive on the host: a POSIX ustar file made from a folder, and the walk over an archive's
// headers with the rules of the firmware's tar reader.

#include <stdint.h>

#include <string>
#include <vector>

// A ustar archive of everything below `folder` (not the folder itself): folders as directory entries
// ("name/", type '5') before their contents, files as regular entries, each level sorted by name, then
// two zero blocks. Names are relative with "/" separators and must fit the 100-byte name field; links and
// special files are refused. Modification times are SOURCE_DATE_EPOCH when set, else 0.
bool tar_pack_folder(const std::string& folder, std::vector<uint8_t>* archive, std::string* error);

// One regular file's entry: its header and its data padded to whole blocks.
std::vector<uint8_t> tar_file_entry(const std::string& name, const std::vector<uint8_t>& data);

struct TarEntryInfo {
    std::string name;
    char type = '0'; // a zero type byte reads as '0'
    uint32_t size = 0;
    uint64_t header_offset = 0;
};

struct TarWalk {
    bool ok = false;     // the walk reached the end record
    std::string problem; // why it did not
    std::vector<TarEntryInfo> entries;
};

// Walks the headers from the start as the firmware's reader does before it extracts anything: each header
// must be read in full at the end of the previous entry's data rounded up to 512 bytes, its checksum must
// match and its number fields must parse; a header whose checksum field starts with a zero byte ends the
// archive.
TarWalk tar_walk(const std::vector<uint8_t>& archive);
