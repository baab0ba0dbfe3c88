#pragma once
// The resources manifest: the text file "Manifest" at the top of a resources archive, which the unpack
// puts at /ext/Manifest, and from which the next update learns what to remove before it unpacks its own
// resources (its files first, then its folders, deepest first).
//
// Lines (LF): "V:<version>" (a name for this set of resources), "T:<timestamp>" (ISO 8601, UTC), then
// "D:<folder>" for every folder, parents before their contents, then "F:<hash>:<size>:<path>" for every
// file. Paths are relative to /ext with "/" separators; the manifest does not list itself. The hash field is
// 32 hexadecimal digits (16 bytes): the update reads only each line's type, the size and the path, and
// this writer fills the field with the file's CRC-32 four times.

#include <stdint.h>

#include <string>
#include <vector>

// The name of the manifest inside the archive (and in /ext once unpacked).
#define PACK_RESOURCES_MANIFEST "Manifest"

struct PackManifestFile {
    std::string path;
    uint64_t size = 0;
    uint32_t crc32 = 0;
};

// The manifest's text for these folders (parents first) and files, in the order given.
std::string pack_resources_manifest(const std::string& version, const std::string& timestamp,
                                    const std::vector<std::string>& folders,
                                    const std::vector<PackManifestFile>& files);

// "YYYY-MM-DDThh:mm:ssZ" of a count of seconds since 1970 (UTC).
std::string pack_manifest_timestamp(uint64_t unix_seconds);

// Puts the manifest of everything `archive` (a ustar archive as tar_pack_folder makes it) holds in front of
// its first entry, folders and files in archive order, so that an unpack cut short has already written the
// list of what it unpacks. False with `error` set when the archive does not walk.
bool pack_manifest_add_to_archive(std::vector<uint8_t>* archive, const std::string& version,
                                  const std::string& timestamp, std::string* error);
