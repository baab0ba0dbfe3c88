#pragma once
// A reader of bit fields over a byte buffer, most significant bit of each byte first, that crosses byte
// boundaries and stops at a given number of valid bits.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef struct {
    const uint8_t* buffer; // not owned
    size_t size_bytes;     // bytes covered: size_bits / 8 rounded up
    size_t size_bits;      // valid bits
    size_t byte_pos;       // current byte
    size_t bit_pos;        // bits already taken from the current byte, 0 to 8
    size_t bit_pos_total;  // bits taken in all
} BitQ;

// Zeroes the record and points it at `size_bits` bits of `buffer`.
void bit_queue_init(BitQ* bit_queue, const uint8_t* buffer, size_t size_bits);
// Takes up to `width` (at most 32) bits; fewer when the valid bits run out, right-aligned.
size_t bit_queue_read(BitQ* bit_queue, size_t width);
// All valid bits have been taken.
bool bit_queue_end(BitQ* bit_queue);
