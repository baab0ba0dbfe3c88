#pragma once
// Builds ustar archives in memory for the tests, with every header field under the test's control.

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace tar_builder {

using Bytes = std::vector<uint8_t>;

struct Entry {
    std::string name;
    std::string data;
    char type = '0';
    std::string prefix;
    std::string linkname;
    std::string size_field;      // replaces the octal size when not empty
    std::string magic = "ustar"; // "ustar" + NUL + "00", or the GNU "ustar  " when `gnu`
    bool gnu = false;
    int checksum_delta = 0;     // added to the correct checksum
    int64_t size_override = -1; // replaces the size of `data` when not negative
};

inline void put(Bytes& block, size_t offset, const std::string& text, size_t field) {
    memcpy(block.data() + offset, text.data(), std::min(text.size(), field));
}

inline std::string octal(uint64_t value, size_t digits) {
    char text[32];
    snprintf(text, sizeof(text), "%0*llo", (int)digits, (unsigned long long)value);
    return text;
}

inline Bytes header(const Entry& e) {
    Bytes block(512, 0);
    put(block, 0, e.name, 100);
    put(block, 100, octal(0644, 7), 8);
    put(block, 108, octal(1000, 7), 8);
    put(block, 116, octal(1000, 7), 8);
    const uint64_t size = e.size_override >= 0 ? static_cast<uint64_t>(e.size_override) : e.data.size();
    put(block, 124, e.size_field.empty() ? octal(size, 11) : e.size_field, 12);
    put(block, 136, octal(1700000000, 11), 12);
    block[156] = static_cast<uint8_t>(e.type);
    put(block, 157, e.linkname, 100);
    if(e.gnu) {
        put(block, 257, "ustar  ", 8);
    } else {
        put(block, 257, e.magic, 6);
        put(block, 263, "00", 2);
    }
    put(block, 345, e.prefix, 155);
    unsigned sum = 256;
    for(size_t i = 0; i < 512; i++) {
        if(i < 148 || i >= 156) {
            sum += block[i];
        }
    }
    const std::string checksum = octal(sum + e.checksum_delta, 6);
    put(block, 148, checksum, 6);
    block[154] = 0;
    block[155] = ' ';
    return block;
}

inline void append(Bytes& archive, const Entry& e) {
    const Bytes h = header(e);
    archive.insert(archive.end(), h.begin(), h.end());
    archive.insert(archive.end(), e.data.begin(), e.data.end());
    archive.resize((archive.size() + 511) / 512 * 512, 0);
}

inline void finish(Bytes& archive) {
    archive.resize(archive.size() + 1024, 0);
}

inline Bytes archive(const std::vector<Entry>& entries, bool with_end = true) {
    Bytes out;
    for(const Entry& e : entries) {
        append(out, e);
    }
    if(with_end) {
        finish(out);
    }
    return out;
}

} // namespace tar_builder
