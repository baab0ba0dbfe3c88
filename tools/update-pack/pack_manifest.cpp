#include "pack_manifest.h"

#include "pack_files.h"
#include "pack_tar.h"

#include <cstdio>
#include <ctime>

std::string pack_resources_manifest(const std::string& version, const std::string& timestamp,
                                    const std::vector<std::string>& folders,
                                    const std::vector<PackManifestFile>& files) {
    std::string text = "V:" + version + "\nT:" + timestamp + "\n";
    for(const std::string& d : folders) {
        text += "D:" + d + "\n";
    }
    for(const PackManifestFile& f : files) {
        const std::string crc = pack_hex32(f.crc32);
        text += "F:" + crc + crc + crc + crc + ":" + std::to_string(f.size) + ":" + f.path + "\n";
    }
    return text;
}

std::string pack_manifest_timestamp(uint64_t unix_seconds) {
    const time_t t = (time_t)unix_seconds;
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[32];
    strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

bool pack_manifest_add_to_archive(std::vector<uint8_t>* archive, const std::string& version,
                                  const std::string& timestamp, std::string* error) {
    const TarWalk walk = tar_walk(*archive);
    if(!walk.ok) {
        *error = "the resources archive does not walk: " + walk.problem;
        return false;
    }
    std::vector<std::string> folders;
    std::vector<PackManifestFile> files;
    for(const TarEntryInfo& e : walk.entries) {
        if(e.type == '5') {
            folders.push_back(e.name.substr(0, e.name.find_last_not_of('/') + 1));
        } else if(e.type == '0') {
            const auto data = archive->begin() + (ptrdiff_t)(e.header_offset + 512);
            files.push_back({e.name, e.size, pack_crc32(std::vector<uint8_t>(data, data + e.size))});
        }
    }
    const std::string text = pack_resources_manifest(version, timestamp, folders, files);
    std::vector<uint8_t> entry =
        tar_file_entry(PACK_RESOURCES_MANIFEST, std::vector<uint8_t>(text.begin(), text.end()));
    archive->insert(archive->begin(), entry.begin(), entry.end());
    return true;
}
