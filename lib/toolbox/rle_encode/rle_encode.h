#pragma once
// Block-wise run-length decoding. A control byte's low 7 bits are a count n; with bit 7 set n blocks of
// `blk_size` bytes follow literally, with bit 7 clear one block follows that is written n times.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// Decodes `src_len` bytes into at most `dest_len` bytes of `dest`. False, with nothing written past
// `dest_len`, when the output would not fit or a run extends past the source; on success the number of
// bytes written goes to `result_len`.
bool rle_decompress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len, size_t blk_size,
                    size_t* result_len);
