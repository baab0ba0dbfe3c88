#pragma once
// Animation files in memory for the decoder's tests, and helpers that assemble files by hand.

#include "anim_file/anim_file.h"
#include "anim_encoder.h"

#include <cstring>
#include <string>
#include <vector>

struct MemFile {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    int closes = 0;
    bool fail_reads = false;
};

inline const AnimFileSource* mem_source() {
    static const AnimFileSource source = {
        [](void* c, void* buffer, size_t size) -> size_t {
            MemFile* f = static_cast<MemFile*>(c);
            if(f->fail_reads || f->pos >= f->bytes.size()) {
                return 0;
            }
            const size_t n = std::min(size, f->bytes.size() - f->pos);
            memcpy(buffer, f->bytes.data() + f->pos, n);
            f->pos += n;
            return n;
        },
        [](void* c, uint32_t offset) -> bool {
            MemFile* f = static_cast<MemFile*>(c);
            f->pos = offset;
            return offset <= f->bytes.size();
        },
        [](void* c) -> uint64_t { return static_cast<MemFile*>(c)->bytes.size(); },
        [](void* c) { static_cast<MemFile*>(c)->closes++; },
    };
    return &source;
}

inline void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
    for(int i = 0; i < 4; i++) {
        b.push_back((uint8_t)(v >> (8 * i)));
    }
}

// One frame record: header, mask bytes, pixel bytes.
inline std::vector<uint8_t> hand_frame(uint8_t mask_encoding, uint8_t pixel_encoding, const AnimBits& mask,
                                       const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> f;
    f.push_back((uint8_t)((mask_encoding << 4) | pixel_encoding));
    put16(f, (uint32_t)mask.bits);
    put16(f, (uint32_t)pixels.size());
    f.insert(f.end(), mask.bytes.begin(), mask.bytes.end());
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

// A file of hand-made frames with only the default section; lengths in the header as given.
inline std::vector<uint8_t> hand_file(uint8_t width, uint8_t height, AnimFileColorFormat format,
                                      const std::vector<std::vector<uint8_t>>& frames, uint16_t max_mask,
                                      uint16_t max_pixels) {
    std::vector<uint8_t> frames_chunk;
    for(const auto& f : frames) {
        frames_chunk.insert(frames_chunk.end(), f.begin(), f.end());
    }
    const std::string name = "default";
    const uint32_t sections_length = 12 + (uint32_t)name.size() + 1;
    std::vector<uint8_t> b(ANIM_FILE_SIGNATURE, ANIM_FILE_SIGNATURE + 8);
    b.push_back(0);
    b.push_back(width);
    b.push_back(height);
    b.push_back((uint8_t)format);
    put16(b, max_mask);
    put16(b, max_pixels);
    b.push_back(10);
    b.push_back(0);
    put32(b, sections_length);
    put32(b, (uint32_t)frames_chunk.size());
    put32(b, 1);
    put32(b, (uint32_t)frames.size());
    put32(b, 0);
    put32(b, (uint32_t)frames.size() - 1);
    put32(b, ANIM_FILE_HEADER_SIZE + sections_length);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    b.insert(b.end(), frames_chunk.begin(), frames_chunk.end());
    return b;
}

inline AnimFile* open_mem(MemFile& file, AnimFileOption options = AnimFileOptionNone) {
    file.pos = 0;
    return anim_file_alloc_source(mem_source(), &file, options);
}
