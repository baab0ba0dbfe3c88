#pragma once
// File and text helpers shared by the package tools' sources (not part of the library's interface).

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The whole file; false when it cannot be opened or read.
bool pack_read_file(const std::string& path, std::vector<uint8_t>* bytes);
// Writes through a temporary "<path>.new" renamed over `path`; false with `error` set (nothing is left).
bool pack_write_file(const std::string& path, const void* data, size_t size, std::string* error);
uint32_t pack_crc32(const std::vector<uint8_t>& bytes);
bool pack_host_file_exists(const std::string& path);
// "0123ABCD"
std::string pack_hex32(uint32_t v);
// "0x08000000"
std::string pack_hex_address(uint64_t v);
