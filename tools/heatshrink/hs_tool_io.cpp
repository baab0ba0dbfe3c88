/*
 * Turns the command line into HsToolOptions and moves whole files, or the standard streams, in and
 * out of memory. Parsing first collects the options in any order and then checks the exponents
 * together, since the limit of one depends on the other. A null path, the default or the result of
 * "-", makes the read and write functions use standard input and output.
 */
#include "hs_tool_io.h"

#include "tool_cli.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The exponents the encoder and the firmware's decoder take (the decoder checks the same ranges).
constexpr uint8_t kWindowMin = 4;
constexpr uint8_t kWindowMax = 15;
constexpr uint8_t kLookaheadMin = 3;

// Accepts 0 to 255 so that the cast keeps the value (300 would turn into 44); the narrower ranges
// are checked after all options are read.
bool parse_exponent(const char* text, uint8_t* value) {
    char* end = nullptr;
    const long parsed = strtol(text, &end, 10);
    if(end == text || *end != '\0' || parsed < 0 || parsed > 255) {
        return false;
    }
    *value = static_cast<uint8_t>(parsed);
    return true;
}

} // namespace

std::string hs_tool_parse_options(int argc, char** argv, HsToolOptions* options) {
    int paths = 0;
    bool window_given = false;
    for(int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if(tool_cli_is_help(arg)) {
            // Returns before the range checks, so a caller must test `help` before it uses the
            // other options.
            options->help = true;
            return "";
        }
        if(strcmp(arg, "-w") == 0 || strcmp(arg, "-l") == 0) {
            if(i + 1 >= argc) {
                return std::string(arg) + " needs a number";
            }
            uint8_t* target = arg[1] == 'w' ? &options->window_sz2 : &options->lookahead_sz2;
            if(!parse_exponent(argv[++i], target)) {
                return std::string(arg) + " takes a whole number, not " + argv[i];
            }
            window_given = window_given || arg[1] == 'w';
        } else if(strcmp(arg, "-H") == 0) {
            // A lone "-" fails the second test and goes on to be taken as a path.
            options->header = true;
        } else if(arg[0] == '-' && arg[1] != '\0') {
            return std::string("unknown option ") + arg;
        } else {
            const char* path = strcmp(arg, "-") == 0 ? nullptr : arg;
            if(paths == 0) {
                options->input_path = path;
            } else if(paths == 1) {
                options->output_path = path;
            } else {
                return std::string("a third file ") + arg + " (takes an input and an output)";
            }
            paths++;
        }
    }
    if(options->window_sz2 < kWindowMin || options->window_sz2 > kWindowMax) {
        return "-w takes " + std::to_string(kWindowMin) + " to " + std::to_string(kWindowMax) + ", not " +
               std::to_string(options->window_sz2);
    }
    // With -w 4 alone, the default lookahead of 4 is refused: "-l takes 3 to 3, not 4".
    if(options->lookahead_sz2 < kLookaheadMin || options->lookahead_sz2 >= options->window_sz2) {
        return "-l takes " + std::to_string(kLookaheadMin) + " to " +
               std::to_string(options->window_sz2 - 1) +
               (window_given ? "" : " (the window's exponent less one)") + ", not " +
               std::to_string(options->lookahead_sz2);
    }
    return "";
}

// Appends to `data` without clearing it. On a read error, false is returned and the bytes read so
// far stay there.
bool hs_tool_read_all(const char* path, std::vector<uint8_t>* data) {
    FILE* file = path ? fopen(path, "rb") : stdin;
    if(!file) {
        return false;
    }
    uint8_t chunk[65536];
    size_t got = 0;
    while((got = fread(chunk, 1, sizeof(chunk), file)) > 0) {
        data->insert(data->end(), chunk, chunk + got);
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
    // before fclose.
    const bool ok = !ferror(file);
    if(path) {
        fclose(file);
    }
    return ok;
}

bool hs_tool_write_all(const char* path, const uint8_t* data, size_t size) {
    FILE* file = path ? fopen(path, "wb") : stdout;
    if(!file) {
        return false;
    }
    bool ok = size == 0 || fwrite(data, 1, size, file) == size;
    if(path) {
        // Buffered bytes may fail to reach the file only now, so the result of closing counts.
        // fclose stands first so that it runs even after a failed write.
        ok = fclose(file) == 0 && ok;
    } else {
        ok = fflush(file) == 0 && ok;
    }
    return ok;
}
