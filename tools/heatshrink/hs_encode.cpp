// hs-encode: compresses a file into a heatshrink stream.
//
//   hs-encode [-w W] [-l L] [-H] [in] [out]
//
// W is the window size exponent (4..15, default 8), L the lookahead size exponent (3..W-1, default 4).
// -H puts the 7-byte container header ("HSDS", version, W, L) in front of the stream. Missing files or
// "-" mean standard input and output.

#include "heatshrink_encoder.h"
#include "hs_tool_io.h"

#include <stdio.h>
#include <string.h>

#include <vector>

static void usage() {
    fprintf(stderr, "usage: hs-encode [-w W] [-l L] [-H] [in] [out]\n");
}

int main(int argc, char** argv) {
    HsToolOptions options;
    if(!hs_tool_parse_options(argc, argv, &options)) {
        usage();
        return 2;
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
        fprintf(stderr, "hs-encode: window %u and lookahead %u are out of range\n", options.window_sz2,
                options.lookahead_sz2);
        return 2;
    }
    if(!hs_tool_write_all(options.output_path, output.data(), offset + encoded)) {
        fprintf(stderr, "hs-encode: cannot write %s\n",
                options.output_path ? options.output_path : "standard output");
        return 1;
    }
    return 0;
}
