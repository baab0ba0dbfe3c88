#include "pack_tar.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlock = 512;

void put_octal(uint8_t* field, size_t width, uint64_t value) {
    // width - 1 digits and a terminating zero byte
    char text[32];
    snprintf(text, sizeof(text), "%0*llo", (int)(width - 1), (unsigned long long)value);
    memcpy(field, text, width - 1);
    field[width - 1] = 0;
}

uint64_t mtime() {
    const char* sde = getenv("SOURCE_DATE_EPOCH");
    return sde && *sde ? strtoull(sde, nullptr, 10) : 0;
}

void append_header(std::vector<uint8_t>& out, const std::string& name, char type, uint64_t size,
                   uint32_t mode) {
    uint8_t h[kBlock];
    memset(h, 0, sizeof(h));
    memcpy(h, name.data(), name.size());
    put_octal(h + 100, 8, mode);
    put_octal(h + 108, 8, 0);
    put_octal(h + 116, 8, 0);
    put_octal(h + 124, 12, size);
    put_octal(h + 136, 12, mtime());
    h[156] = (uint8_t)type;
    memcpy(h + 257, "ustar", 6); // with its zero byte
    memcpy(h + 263, "00", 2);
    memset(h + 148, ' ', 8);
    uint32_t sum = 0;
    for(uint8_t b : h) {
        sum += b;
    }
    char text[8];
    snprintf(text, sizeof(text), "%06o", sum);
    memcpy(h + 148, text, 6);
    h[154] = 0;
    h[155] = ' ';
    out.insert(out.end(), h, h + kBlock);
}

bool pack(const fs::path& root, const fs::path& dir, std::vector<uint8_t>& out, std::string* error) {
    std::vector<fs::directory_entry> children;
    std::error_code ec;
    for(const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        children.push_back(e);
    }
    if(ec) {
        *error = "cannot list " + dir.string() + ": " + ec.message();
        return false;
    }
    std::sort(children.begin(), children.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for(const fs::directory_entry& e : children) {
        const std::string rel = fs::relative(e.path(), root).generic_string();
        const fs::file_status st = e.symlink_status();
        if(fs::is_directory(st)) {
            const std::string name = rel + "/";
            if(name.size() > 100) {
                *error = "name longer than 100 bytes: " + name;
                return false;
            }
            append_header(out, name, '5', 0, 0755);
            if(!pack(root, e.path(), out, error)) {
                return false;
            }
        } else if(fs::is_regular_file(st)) {
            if(rel.size() > 100) {
                *error = "name longer than 100 bytes: " + rel;
                return false;
            }
            std::ifstream in(e.path(), std::ios::binary);
            std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if(!in.good() && !in.eof()) {
                *error = "cannot read " + e.path().string();
                return false;
            }
            if(data.size() > 0xFFFFFFFFu) {
                *error = "file too large for the archive: " + rel;
                return false;
            }
            const std::vector<uint8_t> entry = tar_file_entry(rel, data);
            out.insert(out.end(), entry.begin(), entry.end());
        } else {
            *error = "neither a file nor a folder: " + e.path().string();
            return false;
        }
    }
    return true;
}

// An octal number field as the firmware's reader parses it: digits ending at a zero byte, a space or the
// field's end; after the digits only spaces up to a zero byte or the end; 32 bits at most.
bool parse_number(const uint8_t* field, size_t width, uint32_t* out) {
    uint64_t value = 0;
    size_t i = 0;
    for(; i < width && field[i] >= '0' && field[i] <= '7'; i++) {
        value = value * 8 + (field[i] - '0');
        if(value > 0xFFFFFFFFu) {
            return false;
        }
    }
    for(; i < width && field[i] != 0; i++) {
        if(field[i] != ' ') {
            return false;
        }
    }
    *out = (uint32_t)value;
    return true;
}

} // namespace

std::vector<uint8_t> tar_file_entry(const std::string& name, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    append_header(out, name, '0', data.size(), 0644);
    out.insert(out.end(), data.begin(), data.end());
    out.resize((out.size() + kBlock - 1) / kBlock * kBlock, 0);
    return out;
}

bool tar_pack_folder(const std::string& folder, std::vector<uint8_t>* archive, std::string* error) {
    archive->clear();
    if(!fs::is_directory(folder)) {
        *error = "not a folder: " + folder;
        return false;
    }
    if(!pack(fs::path(folder), fs::path(folder), *archive, error)) {
        return false;
    }
    archive->resize(archive->size() + 2 * kBlock, 0);
    return true;
}

TarWalk tar_walk(const std::vector<uint8_t>& archive) {
    TarWalk walk;
    uint64_t pos = 0;
    for(;;) {
        if(pos >= 0xFFFFFE00u) {
            walk.problem = "archive position out of range";
            return walk;
        }
        if(pos + kBlock > archive.size()) {
            walk.problem = "header at " + std::to_string(pos) + " cut short (archive truncated)";
            return walk;
        }
        const uint8_t* h = archive.data() + pos;
        if(h[148] == 0) {
            walk.ok = true;
            return walk;
        }
        uint32_t stored = 0;
        if(!parse_number(h + 148, 8, &stored)) {
            walk.problem = "malformed checksum field in the header at " + std::to_string(pos);
            return walk;
        }
        uint32_t sum = 256;
        for(size_t i = 0; i < kBlock; i++) {
            if(i < 148 || i >= 156) {
                sum += h[i];
            }
        }
        if(sum != stored) {
            walk.problem = "bad checksum in the header at " + std::to_string(pos);
            return walk;
        }
        uint32_t numbers[5];
        const size_t offsets[5] = {100, 108, 116, 124, 136};
        const size_t widths[5] = {8, 8, 8, 12, 12};
        for(int i = 0; i < 5; i++) {
            if(!parse_number(h + offsets[i], widths[i], &numbers[i])) {
                walk.problem = "malformed number in the header at " + std::to_string(pos);
                return walk;
            }
        }
        TarEntryInfo e;
        e.name.assign(reinterpret_cast<const char*>(h), strnlen(reinterpret_cast<const char*>(h), 100));
        if(memcmp(h + 257, "ustar", 5) == 0 && h[345] != 0) {
            e.name = std::string(reinterpret_cast<const char*>(h + 345),
                                 strnlen(reinterpret_cast<const char*>(h + 345), 155)) +
                     "/" + e.name;
        }
        e.type = h[156] ? (char)h[156] : '0';
        e.size = numbers[3];
        e.header_offset = pos;
        walk.entries.push_back(e);
        pos += kBlock + ((uint64_t)e.size + kBlock - 1) / kBlock * kBlock;
    }
}
