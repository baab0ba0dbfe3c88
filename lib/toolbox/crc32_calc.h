#pragma once
// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value and result complemented): the
// same values as zlib's crc32.

#include <stddef.h>
#include <stdint.h>

// Folds `size` bytes of `buffer` into `crc`, the result of an earlier call or 0 to start, so that data
// fed in pieces gives the same value as fed whole. Works on the 4-bit halves of each byte with a
// 16-entry table.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

struct File;

// Reports the share of the file read so far, in percent.
typedef void (*FileCrcProgressCb)(uint8_t progress, void* context);

// The CRC-32 of the whole of `file` (open, and seekable to 0: a broken invariant otherwise), read from
// the start in 512-byte chunks until its size is reached or a read returns nothing. After each chunk whose
// running byte count is a multiple of 512, `progress_cb` (may be null) gets count * 100 / size.
uint32_t crc32_calc_file(struct File* file, FileCrcProgressCb progress_cb, void* context);
