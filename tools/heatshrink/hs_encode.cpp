// hs-encode: compresses a file into a heatshrink stream.
//
//   hs-encode [-w W] [-l L] [-H] [in] [out]
//
// W is the window size exponent (4..15, default 8), L the lookahead size exponent (3..W-1, default 4).
// -H puts the 7-byte container header ("HSDS", version, W, L) in front of the stream. Missing files or
// "-" mean standard input and output.

#include "heatshrink_encoder.h"
#include "hs_tool_io.h"
#include "tool_cli.h"

#include <stdio.h>
#include <string.h>

#include <vector>

static const char kUsage[] =
    "usage: hs-encode [-w W] [-l L] [-H] [IN] [OUT]\n"
    "\n"
    "Compresses IN into a heatshrink stream in OUT (missing or \"-\": standard input and output).\n"
    "  -w W   the window size exponent, 4 to 15 (default 8): back references reach 2^W bytes\n"
    "  -l L   the lookahead size exponent, 3 to W-1 (default 4): a match is at most 2^L bytes\n"
    "  -H     put the 7-byte container header in front (\"HSDS\", version, W, L); hs-decode -H reads\n"
    "         W and L from it\n"
    "\n"
    "Exit status: 0 success, 1 a file could not be read or written, 64 bad usage.\n";

int main(int argc, char** argv) {
    HsToolOptions options;
    const std::string error = hs_tool_parse_options(argc, argv, &options);
    if(!error.empty()) {
        return tool_cli_usage_error("hs-encode", error);
    }
    if(options.help) {
        fputs(kUsage, stdout);
        return 0;
    }
    std::vector<uint8_t> input;
    if(!hs_tool_read_all(options.input_path, &input)) {
        fprintf(stderr, "hs-encode: cannot read %s\n",
                options.input_path ? options.input_path : "standard input");
        return 1;
    }
    std::vector<uint8_t> output(HEATSHRINK_STREAM_HEADER_SIZE + heatshrink_encode_bound(input.size()));
    size_t offset = 0;
    if(options.header) {
        heatshrink_stream_header_write(output.data(), HEATSHRINK_STREAM_HEADER_VERSION, options.window_sz2,
                                       options.lookahead_sz2);
        offset = HEATSHRINK_STREAM_HEADER_SIZE;
    }
    size_t encoded = 0;
    if(!heatshrink_encode(input.data(), input.size(), options.window_sz2, options.lookahead_sz2,
                          output.data() + offset, output.size() - offset, &encoded)) {
        fprintf(stderr, "hs-encode: the encoder refused window %u and lookahead %u\n", options.window_sz2,
                options.lookahead_sz2);
        return 1;
    }
    if(!hs_tool_write_all(options.output_path, output.data(), offset + encoded)) {
        fprintf(stderr, "hs-encode: cannot write %s\n",
                options.output_path ? options.output_path : "standard output");
        return 1;
    }
    return 0;
}
