/*
 * Decodes run-length data block by block, with one cursor in the source and one in the
 * destination, comparing each copy with the space left on both sides first.
 */
#include "toolbox/rle_encode/rle_encode.h"

#include "core/check.h"

#include <cstring>

bool rle_decompress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len, size_t blk_size,
                    size_t* result_len) {
    zeli_check(src || src_len == 0);
    zeli_check(dest || dest_len == 0);
    zeli_check(result_len);
    zeli_check(blk_size > 0);
    size_t in = 0;
    size_t out = 0;
    while(in < src_len) {
        const uint8_t control = src[in++];
        // With `blk_size` 2, control 0x83 copies 6 source bytes, while 0x03 takes 2 and writes
        // them three times.
        const size_t n = control & 0x7Fu;
        const size_t bytes = n * blk_size;
        // `out` never exceeds `dest_len`, so this subtraction cannot wrap.
        if(bytes > dest_len - out) {
            return false;
        }
        if(control & 0x80u) {
            if(bytes > src_len - in) {
                return false;
            }
            memcpy(dest + out, src + in, bytes);
            in += bytes;
        } else {
            // Even a count of zero consumes its one block.
            if(blk_size > src_len - in) {
                return false;
            }
            for(size_t i = 0; i < n; i++) {
                memcpy(dest + out + i * blk_size, src + in, blk_size);
            }
            in += blk_size;
        }
        out += bytes;
    }
    *result_len = out;
    return true;
}
