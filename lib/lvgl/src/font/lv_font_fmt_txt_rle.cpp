#include "lv_font_fmt_txt_rle.h"

#include "lv_font_fmt_txt.h"

namespace {

// MSB-first bits of a bounded input; reading past the end sets `overrun` and gives zeros.
struct BitReader {
    const uint8_t* src;
    uint64_t limit;
    uint64_t pos = 0;
    bool overrun = false;

    uint32_t read(uint32_t bits) {
        if(pos + bits > limit) {
            overrun = true;
            pos = limit;
            return 0;
        }
        uint32_t value = 0;
        for(uint32_t i = 0; i < bits; i++, pos++) {
            value = (value << 1) | ((src[pos >> 3] >> (7 - (pos & 7))) & 1u);
        }
        return value;
    }
};

// Runs the decoder over w × h pixels; `out` (may be null) gets the raw pixel values. Returns the bits used,
// or ~0u when the input ends first.
uint32_t decode(const uint8_t* src, uint32_t src_bits, uint32_t w, uint32_t h, uint8_t bpp, uint8_t format,
                uint8_t* out) {
    if(bpp < 1 || bpp > 4 || format > LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER) {
        return ~0u;
    }
    const uint64_t total = (uint64_t)w * h;
    BitReader in{src, src_bits};
    if(format == LV_FONT_FMT_TXT_PLAIN) {
        if(total * bpp > src_bits) {
            return ~0u;
        }
        for(uint64_t i = 0; i < total; i++) {
            const uint8_t v = (uint8_t)in.read(bpp);
            if(out) {
                out[i] = v;
            }
        }
        return (uint32_t)in.pos;
    }
    uint64_t done = 0;
    uint8_t prev = 0;
    bool have_prev = false;
    while(done < total) {
        const uint8_t v = (uint8_t)in.read(bpp);
        if(in.overrun) {
            return ~0u;
        }
        if(out) {
            out[done] = v;
        }
        done++;
        const bool repeat = have_prev && v == prev;
        prev = v;
        have_prev = true;
        if(!repeat) {
            continue;
        }
        // Repeats: each of up to ten 1 bits one more; an eleventh 1 bit brings a 6-bit count of further ones.
        // Once the glyph is full nothing more is read: the stream may end there.
        int ones = 0;
        while(done < total) {
            if(in.read(1) == 0) {
                break;
            }
            if(++ones <= 10) {
                if(out) {
                    out[done] = v;
                }
                done++;
                continue;
            }
            for(uint32_t i = in.read(6); i > 0 && done < total; i--) {
                if(out) {
                    out[done] = v;
                }
                done++;
            }
            break;
        }
        if(in.overrun) {
            return ~0u;
        }
        // A run ends the repeat mode: the next pixel is read whole even when it is equal.
        have_prev = false;
    }
    return (uint32_t)in.pos;
}

} // namespace

uint32_t lv_font_fmt_txt_stream_bits(const uint8_t* src, uint32_t src_bits, uint32_t w, uint32_t h,
                                     uint8_t bpp, uint8_t format) {
    return decode(src, src_bits, w, h, bpp, format, nullptr);
}

bool lv_font_fmt_txt_unpack(const uint8_t* src, uint32_t src_bits, uint32_t w, uint32_t h, uint8_t bpp,
                            uint8_t format, uint8_t* out) {
    if(format == LV_FONT_FMT_TXT_PLAIN && (bpp == 1 || bpp == 2 || bpp == 4)) {
        // The plain bitmaps of the usual depths: no pixel crosses a byte, and 255 / (2^bpp - 1) is a whole
        // number, so each value scales to its coverage exactly as the rule below does.
        const uint64_t total = (uint64_t)w * h;
        if(total * bpp > src_bits) {
            return false;
        }
        const uint8_t mask = (uint8_t)((1u << bpp) - 1);
        const uint8_t scale = (uint8_t)(255u / mask);
        const uint32_t per_byte = 8u / bpp;
        for(uint64_t i = 0; i < total; i++) {
            const uint8_t byte = src[i / per_byte];
            const uint32_t shift = 8u - bpp * (uint32_t)(i % per_byte + 1);
            out[i] = (uint8_t)(((byte >> shift) & mask) * scale);
        }
        return true;
    }
    if(decode(src, src_bits, w, h, bpp, format, out) == ~0u) {
        return false;
    }
    const uint64_t total = (uint64_t)w * h;
    if(format == LV_FONT_FMT_TXT_COMPRESSED) {
        for(uint64_t i = w; i < total; i++) {
            out[i] ^= out[i - w];
        }
    }
    const uint32_t max = (1u << bpp) - 1;
    for(uint64_t i = 0; i < total; i++) {
        out[i] = (uint8_t)((out[i] * 255u + max / 2) / max);
    }
    return true;
}
