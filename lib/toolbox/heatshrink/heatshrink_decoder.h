#pragma once
// Incremental decoder of heatshrink-compressed data (LZSS).
//
// The compressed data is a bit stream read most significant bit first. Each symbol starts with a flag
// bit: 1 is a literal, followed by the 8 bits of the byte; 0 is a back-reference, followed by
// window_sz2 bits holding (distance - 1) and lookahead_sz2 bits holding (count - 1). A back-reference
// copies count bytes starting distance bytes behind the end of the output so far (the copy may overlap
// the bytes it produces). The window of the last 2^window_sz2 bytes starts zero-filled, so a reference
// reaching back before the start of the output reads zeros. The encoder pads the last byte with fewer
// than 8 bits.
//
// Memory is bounded by the input buffer and the window, both taken at allocation; no input, valid or
// not, makes the decoder read or write outside them. The module depends on nothing but the C library,
// so that it can be fuzzed and measured alone.

#include <stddef.h>
#include <stdint.h>

#define HEATSHRINK_MIN_WINDOW_SZ2 4
#define HEATSHRINK_MAX_WINDOW_SZ2 15
#define HEATSHRINK_MIN_LOOKAHEAD_SZ2 3

typedef struct HeatshrinkDecoder HeatshrinkDecoder;

// Where the decoder takes its memory from: `alloc` returns a block of at least `size` bytes or null,
// `free` returns a block; both get `context`.
typedef struct {
    void* (*alloc)(size_t size, void* context);
    void (*free)(void* block, void* context);
    void* context;
} HeatshrinkAllocator;

// Whether the parameters describe a stream the decoder can read: window_sz2 4..15 and lookahead_sz2
// 3..window_sz2-1.
bool heatshrink_decoder_parameters_valid(uint8_t window_sz2, uint8_t lookahead_sz2);

// A decoder with an input buffer of `input_buffer_size` bytes (at least 1) and a window of
// 2^window_sz2 bytes, on the host allocator. Returns null when a parameter is out of range.
HeatshrinkDecoder* heatshrink_decoder_alloc(size_t input_buffer_size, uint8_t window_sz2,
                                            uint8_t lookahead_sz2);

// The same, taking its one block of memory from `allocator` (which must outlive the decoder). Returns
// null when a parameter is out of range or the allocator returns null.
HeatshrinkDecoder* heatshrink_decoder_alloc_with(size_t input_buffer_size, uint8_t window_sz2,
                                                 uint8_t lookahead_sz2, const HeatshrinkAllocator* allocator);

// Releases the decoder (null is ignored).
void heatshrink_decoder_free(HeatshrinkDecoder* decoder);

// Copies as much of `input` into the input buffer as fits and stores the number of bytes taken in
// `consumed`. Returns false when nothing could be taken because the buffer is full (drain it with
// heatshrink_decoder_poll) or an argument is null; sinking 0 bytes is allowed and returns true.
bool heatshrink_decoder_sink(HeatshrinkDecoder* decoder, const uint8_t* input, size_t size, size_t* consumed);

// Decodes buffered input into `output`, at most `size` bytes, and stores the number of bytes written in
// `produced`. Returns true when it stopped because the output was full while decodable data remains
// (call again), false when the decoder needs more input (or an argument is null).
bool heatshrink_decoder_poll(HeatshrinkDecoder* decoder, uint8_t* output, size_t size, size_t* produced);

// Whether everything sunk so far has been consumed and delivered: no buffered input, no output pending,
// and at most the padding bits of the last byte left unused. False means that the decoder holds data
// still to be polled, or that the input stopped inside a symbol.
bool heatshrink_decoder_finish(const HeatshrinkDecoder* decoder);

// Returns the decoder to its state right after allocation: input dropped, window cleared.
void heatshrink_decoder_reset(HeatshrinkDecoder* decoder);
