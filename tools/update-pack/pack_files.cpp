// File and text helpers of the package tools.

#include "pack_files.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

bool pack_read_file(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if(!in) {
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool pack_write_file(const std::string& path, const void* data, size_t size, std::string* error) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), (std::streamsize)size);
        if(!out) {
            *error = "cannot write " + temporary + ": " + strerror(errno);
            out.close();
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if(ec) {
        *error = "cannot write " + path + ": " + ec.message();
        return false;
    }
    return true;
}

uint32_t pack_crc32(const std::vector<uint8_t>& bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t done = 0;
    while(done < bytes.size()) {
        const uInt n = bytes.size() - done > 0x40000000u ? 0x40000000u : (uInt)(bytes.size() - done);
        crc = crc32(crc, bytes.data() + done, n);
        done += n;
    }
    return (uint32_t)crc;
}

bool pack_host_file_exists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string pack_hex32(uint32_t v) {
    char text[16];
    snprintf(text, sizeof(text), "%08X", v);
    return text;
}

std::string pack_hex_address(uint64_t v) {
    char text[24];
    snprintf(text, sizeof(text), "0x%08llX", (unsigned long long)v);
    return text;
}
