#pragma once
// Command line and file handling shared by hs-encode and hs-decode.

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct HsToolOptions {
    uint8_t window_sz2 = 8;
    uint8_t lookahead_sz2 = 4;
    bool header = false;
    const char* input_path = nullptr;  // null: standard input
    const char* output_path = nullptr; // null: standard output
};

// Parses -w W, -l L, -H and up to two paths ("-" is standard input or output).
bool hs_tool_parse_options(int argc, char** argv, HsToolOptions* options);

bool hs_tool_read_all(const char* path, std::vector<uint8_t>* data);
bool hs_tool_write_all(const char* path, const uint8_t* data, size_t size);
