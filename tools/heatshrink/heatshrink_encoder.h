#pragma once
// Heatshrink encoder for the host tools and the tests: greedy longest match over the whole input.
//
// The output is the bit stream that lib/toolbox/heatshrink decodes: a literal is the bit 1 and the
// byte, a back-reference the bit 0, window_sz2 bits of (distance - 1) and lookahead_sz2 bits of
// (count - 1); the last byte is padded with zero bits. A back-reference is used only when it is shorter
// than the literals it replaces.

#include <stddef.h>
#include <stdint.h>

// Size of the container header put in front of a compressed file: "HSDS", a version byte, window_sz2
// and lookahead_sz2.
#define HEATSHRINK_STREAM_HEADER_SIZE 7
#define HEATSHRINK_STREAM_HEADER_VERSION 1

// The largest output for `input_size` bytes: every byte as a 9-bit literal.
size_t heatshrink_encode_bound(size_t input_size);

// Encodes `input` into `output` (`output_capacity` bytes) and stores the encoded size in `output_size`.
// Returns false when the parameters are out of range (window_sz2 4..15, lookahead_sz2 3..window_sz2-1)
// or the output does not fit.
bool heatshrink_encode(const void* input, size_t input_size, uint8_t window_sz2, uint8_t lookahead_sz2,
                       uint8_t* output, size_t output_capacity, size_t* output_size);

// Writes the container header for the given parameters into `header`.
void heatshrink_stream_header_write(uint8_t header[HEATSHRINK_STREAM_HEADER_SIZE], uint8_t version,
                                    uint8_t window_sz2, uint8_t lookahead_sz2);
