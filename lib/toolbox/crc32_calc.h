#pragma once
// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value and result complemented): the
// same values as zlib's crc32.

#include <stddef.h>
#include <stdint.h>

// Folds `size` bytes of `buffer` into `crc`, the result of an earlier call or 0 to start, so that data
// fed in pieces gives the same value as fed whole. Works on the 4-bit halves of each byte with a
// 16-entry table.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);
