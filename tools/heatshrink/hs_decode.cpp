// hs-decode: expands a heatshrink stream with the firmware's decoder.
//
//   hs-decode [-w W] [-l L] [-H] [in] [out]
//
// W and L as for hs-encode; -H reads them from the container header instead. Exits with 1 when the
// input is not a whole stream, or is a container read without -H.

#include "hs_tool_io.h"
#include "tool_cli.h"
#include "toolbox/heatshrink/heatshrink_decoder.h"

#include <stdio.h>
#include <string.h>

#include <vector>

static const char kUsage[] =
    "usage: hs-decode [-w W] [-l L] [-H] [IN] [OUT]\n"
    "\n"
    "Expands the heatshrink stream IN into OUT with the firmware's decoder (missing or \"-\": standard\n"
    "input and output).\n"
    "  -w W   the window size exponent the stream was made with, 4 to 15 (default 8)\n"
    "  -l L   its lookahead size exponent, 3 to W-1 (default 4)\n"
    "  -H     IN starts with the container header that hs-encode -H writes; W and L come from it\n"
    "\n"
    "Exit status: 0 success, 1 the input is not a whole stream (or is a container read without -H) or a\n"
    "file could not be read or written, 64 bad usage.\n";

int main(int argc, char** argv) {
    HsToolOptions options;
    const std::string error = hs_tool_parse_options(argc, argv, &options);
    if(!error.empty()) {
        return tool_cli_usage_error("hs-decode", error);
    }
    if(options.help) {
        fputs(kUsage, stdout);
        return 0;
    }
    std::vector<uint8_t> input;
    if(!hs_tool_read_all(options.input_path, &input)) {
        fprintf(stderr, "hs-decode: cannot read %s\n",
                options.input_path ? options.input_path : "standard input");
        return 1;
    }
    size_t offset = 0;
    // A stream's first symbol is a literal (there is nothing before it to refer to), so its first bit is
    // 1; "HSDS" begins with the bit 0 of 'H'. Such an input is the container, not a bare stream.
    if(!options.header && input.size() >= 7 && memcmp(input.data(), "HSDS", 4) == 0) {
        fprintf(stderr,
                "hs-decode: the input starts with the HSDS header that hs-encode -H writes (window %u, "
                "lookahead %u); decode it with -H\n",
                input[5], input[6]);
        return 1;
    }
    if(options.header) {
        if(input.size() < 7 || memcmp(input.data(), "HSDS", 4) != 0) {
            fprintf(stderr, "hs-decode: no HSDS header\n");
            return 1;
        }
        options.window_sz2 = input[5];
        options.lookahead_sz2 = input[6];
        offset = 7;
    }
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(4096, options.window_sz2, options.lookahead_sz2);
    if(!decoder) {
        // The command line's exponents were checked: these came from the input's header.
        fprintf(stderr, "hs-decode: the header's window %u and lookahead %u are out of range\n",
                options.window_sz2, options.lookahead_sz2);
        return 1;
    }
    std::vector<uint8_t> output;
    uint8_t chunk[4096];
    while(true) {
        size_t consumed = 0;
        heatshrink_decoder_sink(decoder, input.data() + offset, input.size() - offset, &consumed);
        offset += consumed;
        bool more = true;
        while(more) {
            size_t produced = 0;
            more = heatshrink_decoder_poll(decoder, chunk, sizeof(chunk), &produced);
            output.insert(output.end(), chunk, chunk + produced);
        }
        if(offset == input.size()) {
            break;
        }
    }
    const bool whole = heatshrink_decoder_finish(decoder);
    heatshrink_decoder_free(decoder);
    if(!hs_tool_write_all(options.output_path, output.data(), output.size())) {
        fprintf(stderr, "hs-decode: cannot write %s\n",
                options.output_path ? options.output_path : "standard output");
        return 1;
    }
    if(!whole) {
        fprintf(stderr, "hs-decode: input ends inside a symbol\n");
        return 1;
    }
    return 0;
}
