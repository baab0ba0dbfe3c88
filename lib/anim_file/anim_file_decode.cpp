// The frame-level codecs of the `.anim` decoder: the mask walk and the QOI-style pixel operations.

#include "anim_file_internal.h"

#include "core/check.h"
#include "toolbox/bit_queue/bit_queue.h"

namespace {

// The range record lives on this stack frame, so a callback that needs it later must copy it. The
// callback's result is passed back unchanged, and false tells the walk to stop.
bool report(AnimFileMaskRangeCallback callback, void* context, size_t y, size_t x_start, size_t x_end,
            size_t width) {
    zeli_check(x_end <= width);
    AnimFileMaskPixelRange range{y, x_start, x_end};
    return callback(&range, context);
}

} // namespace

// Ranges come in row-major order and each stays within one row, whatever the encoding. An encoding
// outside the enum stops the system, so a value unpacked from a file's frame header has to be
// validated before it gets here.
bool anim_file_mask_iterate(AnimFileMaskEncoding encoding, const uint8_t* mask, size_t mask_length,
                            size_t width, size_t height, AnimFileMaskRangeCallback callback, void* context) {
    zeli_check(callback);
    switch(encoding) {
        case AnimFileMaskEncodingFullyBlack:
            return true;
        case AnimFileMaskEncodingFullyWhite:
            for(size_t y = 0; y < height; y++) {
                if(!report(callback, context, y, 0, width, width)) {
                    return false;
                }
            }
            return true;
        case AnimFileMaskEncodingRleFirstBlack:
        case AnimFileMaskEncodingRleFirstWhite: {
            // The empty case is handled before the pointer check, so a null mask is accepted when
            // its length is 0.
            if(mask_length == 0) {
                return true;
            }
            zeli_check(mask);
            BitQ q;
            bit_queue_init(&q, mask, mask_length);
            bool white = encoding == AnimFileMaskEncodingRleFirstWhite;
            size_t p = 0;
            while(!bit_queue_end(&q)) {
                size_t n = bit_queue_read(&q, 3);
                // A run length takes 3 bits, with 7 as an escape to an 8-bit length, so one run
                // holds at most 255 pixels. Longer runs need a zero-length run of the other colour
                // between two parts: 300 white pixels are 255 white, 0 black, 45 white.
                if(n == 7) {
                    n = bit_queue_read(&q, 8);
                }
                if(!white) {
                    p += n;
                } else {
                    // A white run may cross row ends, so it is cut at each one. With width 10, p =
                    // 8 and n = 5, this reports row 0 from 8 to 10, then row 1 from 0 to 3.
                    while(n > 0) {
                        const size_t y = p / width;
                        const size_t x = p % width;
                        const size_t len = n < width - x ? n : width - x;
                        // Pixels below the last row are skipped without an error, but the position
                        // still advances.
                        if(y < height && !report(callback, context, y, x, x + len, width)) {
                            return false;
                        }
                        p += len;
                        n -= len;
                    }
                }
                white = !white;
            }
            return true;
        }
        case AnimFileMaskEncodingBitmap: {
            if(mask_length == 0) {
                return true;
            }
            zeli_check(mask);
            BitQ q;
            bit_queue_init(&q, mask, mask_length);
            for(size_t p = 0; p < mask_length; p++) {
                // One bit stands for one pixel, and neighbouring set bits are reported as separate
                // one-pixel ranges.
                if(bit_queue_read(&q, 1) && p / width < height) {
                    if(!report(callback, context, p / width, p % width, p % width + 1, width)) {
                        return false;
                    }
                }
            }
            return true;
        }
        default:
            zeli_crash("anim_file: mask encoding");
    }
}

// Each operation updates the running colour, which starts as opaque black, and emit writes it out.
// A cut operation returns before the pixel count is stored, while too many pixels still store the
// full count.
bool anim_file_qoi_decode(const uint8_t* src, size_t src_len, uint32_t* dest, size_t dest_pixels,
                          size_t* pixels) {
    zeli_check(src || src_len == 0);
    zeli_check(pixels);
    uint32_t table[64] = {};
    uint8_t r = 0, g = 0, b = 0, a = 255;
    size_t count = 0;
    size_t i = 0;
    auto emit = [&](size_t times) {
        const uint32_t px = ((uint32_t)a << 24) | ((uint32_t)r << 16) | ((uint32_t)g << 8) | b;
        // Every emitted colour enters the table, runs included, so later index operations can
        // recall it. Opaque black lands in slot 255 * 11 % 64 = 53.
        table[(r * 3 + g * 5 + b * 7 + a * 11) % 64] = px;
        for(size_t k = 0; k < times; k++) {
            // Pixels beyond the buffer are counted but not written, which makes the final
            // comparison fail.
            if(count < dest_pixels) {
                dest[count] = px;
            }
            count++;
        }
    };
    while(i < src_len) {
        const uint8_t op = src[i++];
        // These two full-byte codes also have both top bits set, so they must be tested before the
        // run case, the last branch.
        if(op == 0xFE) {
            if(src_len - i < 3) {
                return false;
            }
            r = src[i];
            g = src[i + 1];
            b = src[i + 2];
            i += 3;
            emit(1);
        } else if(op == 0xFF) {
            if(src_len - i < 4) {
                return false;
            }
            r = src[i];
            g = src[i + 1];
            b = src[i + 2];
            a = src[i + 3];
            i += 4;
            emit(1);
        } else if((op & 0xC0) == 0x00) {
            // A slot not yet written yields zero, which is transparent black.
            const uint32_t px = table[op & 0x3F];
            a = (uint8_t)(px >> 24);
            r = (uint8_t)(px >> 16);
            g = (uint8_t)(px >> 8);
            b = (uint8_t)px;
            emit(1);
        } else if((op & 0xC0) == 0x40) {
            // Each 2-bit field is a change from -2 to 1, wrapping modulo 256, with alpha kept. The
            // byte 0x7B adds 1 to red, 0 to green and 1 to blue.
            r = (uint8_t)(r + ((op >> 4) & 3) - 2);
            g = (uint8_t)(g + ((op >> 2) & 3) - 2);
            b = (uint8_t)(b + (op & 3) - 2);
            emit(1);
        } else if((op & 0xC0) == 0x80) {
            if(src_len - i < 1) {
                return false;
            }
            // Green changes by -32 to 31, and red and blue are coded relative to that change.
            // Bytes 0xA5 0x93 give green +5, red +5 +1 = +6 and blue +5 -5 = 0.
            const int dg = (op & 0x3F) - 32;
            const uint8_t second = src[i++];
            const int dr_dg = (second >> 4) - 8;
            const int db_dg = (second & 0x0F) - 8;
            r = (uint8_t)(r + dg + dr_dg);
            g = (uint8_t)(g + dg);
            b = (uint8_t)(b + dg + db_dg);
            emit(1);
        } else {
            // The length is stored minus one: 0xC0 repeats the colour once and 0xFD, the largest
            // code left for runs, 62 times.
            emit((size_t)(op & 0x3F) + 1);
        }
    }
    *pixels = count;
    // Fewer pixels than fit still count as success, so a caller needing an exact number must
    // compare the count.
    return count <= dest_pixels;
}
