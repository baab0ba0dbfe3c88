#pragma once
// MSB-first bit streams for the font tests: glyph data and RLE streams built by hand, and an RLE encoder
// that follows the stream's rules, so that a test states pixels rather than bits.

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;

    void put(uint32_t value, uint32_t count) {
        for(uint32_t i = count; i-- > 0;) {
            if(bits % 8 == 0) {
                bytes.push_back(0);
            }
            if((value >> i) & 1u) {
                bytes.back() |= (uint8_t)(0x80u >> (bits % 8));
            }
            bits++;
        }
    }
    void ones(uint32_t count) {
        for(uint32_t i = 0; i < count; i++) {
            put(1, 1);
        }
    }
};

// Pixels as the RLE stream holds them (the prefilter, if any, already applied).
inline void rle_encode(BitWriter* w, const std::vector<uint8_t>& pixels, uint32_t bpp) {
    bool have_prev = false;
    uint8_t prev = 0;
    size_t i = 0;
    while(i < pixels.size()) {
        const uint8_t v = pixels[i++];
        w->put(v, bpp);
        const bool repeat = have_prev && v == prev;
        prev = v;
        have_prev = true;
        if(!repeat) {
            continue;
        }
        uint32_t more = 0;
        while(i < pixels.size() && pixels[i] == v && more < 10 + 63) {
            more++;
            i++;
        }
        if(more < 10) {
            w->ones(more);
            w->put(0, 1);
        } else {
            w->ones(11);
            w->put(more - 10, 6);
        }
        have_prev = false;
    }
}
