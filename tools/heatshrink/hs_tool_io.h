#pragma once
// Command line and file handling shared by hs-encode and hs-decode.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct HsToolOptions {
    uint8_t window_sz2 = 8;
    uint8_t lookahead_sz2 = 4;
    bool header = false;
    bool help = false;                 // --help or -h: print the usage and do nothing else
    const char* input_path = nullptr;  // null: standard input
    const char* output_path = nullptr; // null: standard output
};

// Parses -w W, -l L, -H, --help and up to two paths ("-" is standard input or output), and checks the
// exponents' ranges (W 4 to 15, L 3 to W - 1). Returns why the command line is bad, or "".
std::string hs_tool_parse_options(int argc, char** argv, HsToolOptions* options);

bool hs_tool_read_all(const char* path, std::vector<uint8_t>* data);
bool hs_tool_write_all(const char* path, const uint8_t* data, size_t size);
