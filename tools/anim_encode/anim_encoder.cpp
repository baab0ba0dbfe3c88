#include "anim_encoder.h"

#include <algorithm>
#include <cstring>

void AnimBits::put(uint32_t value, unsigned width) {
    for(unsigned i = width; i-- > 0;) {
        if(bits % 8 == 0) {
            bytes.push_back(0);
        }
        if((value >> i) & 1u) {
            bytes.back() |= (uint8_t)(0x80u >> (bits % 8));
        }
        bits++;
    }
}

namespace {

void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for(int i = 0; i < 4; i++) {
        out.push_back((uint8_t)(v >> (8 * i)));
    }
}

uint8_t ch(AnimPixel p, int shift) {
    return (uint8_t)(p >> shift);
}

// One run of the run-length mask: 3 bits, or 111 and 8 bits.
void put_run(AnimBits& bits, uint32_t n) {
    if(n < 7) {
        bits.put(n, 3);
    } else {
        bits.put(7, 3);
        bits.put(n, 8);
    }
}

void put_long_run(AnimBits& bits, size_t n) {
    // Longer runs than 255 are split by empty runs of the other colour.
    while(n > 255) {
        put_run(bits, 255);
        put_run(bits, 0);
        n -= 255;
    }
    put_run(bits, (uint32_t)n);
}

} // namespace

AnimPixel anim_encode_quantize(AnimFileColorFormat format, AnimPixel p) {
    switch(format) {
        case AnimFileColorFormatBgr888:
            return p | 0xFF000000u;
        case AnimFileColorFormatGray4: {
            const uint32_t grey = (ch(p, 16) * 77u + ch(p, 8) * 150u + ch(p, 0) * 29u) >> 8;
            const uint32_t v = grey & 0xF0u;
            return 0xFF000000u | (v << 16) | (v << 8) | v;
        }
        default:
            return p;
    }
}

AnimBits anim_encode_mask(AnimFileMaskEncoding encoding, const std::vector<bool>& changed) {
    AnimBits bits;
    size_t last = changed.size();
    for(size_t i = changed.size(); i-- > 0;) {
        if(changed[i]) {
            last = i;
            break;
        }
    }
    if(last == changed.size()) {
        return bits; // nothing changed: no runs and no bits
    }
    if(encoding == AnimFileMaskEncodingBitmap) {
        for(size_t i = 0; i <= last; i++) {
            bits.put(changed[i] ? 1 : 0, 1);
        }
        return bits;
    }
    if(encoding != AnimFileMaskEncodingRleFirstBlack && encoding != AnimFileMaskEncodingRleFirstWhite) {
        throw AnimEncodeError("mask encoding without bits");
    }
    bool white = encoding == AnimFileMaskEncodingRleFirstWhite;
    size_t i = 0;
    while(i <= last) {
        size_t n = 0;
        while(i + n <= last && changed[i + n] == white) {
            n++;
        }
        put_long_run(bits, n);
        i += n;
        white = !white;
    }
    return bits;
}

std::vector<uint8_t> anim_encode_rle(const std::vector<uint8_t>& data, size_t block_size) {
    std::vector<uint8_t> out;
    const size_t blocks = data.size() / block_size;
    auto same = [&](size_t a, size_t b) {
        return memcmp(&data[a * block_size], &data[b * block_size], block_size) == 0;
    };
    size_t i = 0;
    while(i < blocks) {
        size_t repeat = 1;
        while(i + repeat < blocks && repeat < 127 && same(i, i + repeat)) {
            repeat++;
        }
        if(repeat >= 2) {
            out.push_back((uint8_t)repeat);
            out.insert(out.end(), data.begin() + (long)(i * block_size),
                       data.begin() + (long)((i + 1) * block_size));
            i += repeat;
            continue;
        }
        size_t literal = 1;
        while(i + literal < blocks && literal < 127 &&
              !(i + literal + 1 < blocks && same(i + literal, i + literal + 1))) {
            literal++;
        }
        out.push_back((uint8_t)(0x80 | literal));
        out.insert(out.end(), data.begin() + (long)(i * block_size),
                   data.begin() + (long)((i + literal) * block_size));
        i += literal;
    }
    return out;
}

std::vector<uint8_t> anim_encode_qoi(const std::vector<AnimPixel>& stream) {
    std::vector<uint8_t> out;
    AnimPixel table[64] = {};
    AnimPixel prev = 0xFF000000u;
    size_t run = 0;
    for(size_t k = 0; k < stream.size(); k++) {
        const AnimPixel px = stream[k];
        if(px == prev) {
            run++;
            if(run == 62 || k + 1 == stream.size()) {
                out.push_back((uint8_t)(0xC0 | (run - 1)));
                run = 0;
            }
            continue;
        }
        if(run > 0) {
            out.push_back((uint8_t)(0xC0 | (run - 1)));
            run = 0;
        }
        const uint8_t a = ch(px, 24), r = ch(px, 16), g = ch(px, 8), b = ch(px, 0);
        const unsigned slot = (r * 3u + g * 5u + b * 7u + a * 11u) % 64u;
        if(table[slot] == px) {
            out.push_back((uint8_t)slot);
        } else {
            table[slot] = px;
            if(a == ch(prev, 24)) {
                const int dr = (int8_t)(uint8_t)(r - ch(prev, 16));
                const int dg = (int8_t)(uint8_t)(g - ch(prev, 8));
                const int db = (int8_t)(uint8_t)(b - ch(prev, 0));
                const int dr_dg = dr - dg, db_dg = db - dg;
                if(dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
                    out.push_back((uint8_t)(0x40 | ((dr + 2) << 4) | ((dg + 2) << 2) | (db + 2)));
                } else if(dg >= -32 && dg <= 31 && dr_dg >= -8 && dr_dg <= 7 && db_dg >= -8 && db_dg <= 7) {
                    out.push_back((uint8_t)(0x80 | (dg + 32)));
                    out.push_back((uint8_t)(((dr_dg + 8) << 4) | (db_dg + 8)));
                } else {
                    out.insert(out.end(), {0xFE, r, g, b});
                }
            } else {
                out.insert(out.end(), {0xFF, r, g, b, a});
            }
        }
        prev = px;
    }
    return out;
}

std::vector<uint8_t> anim_encode_pixels(AnimFilePixelEncoding encoding, AnimFileColorFormat format,
                                        const std::vector<AnimPixel>& stream) {
    if(encoding == AnimFilePixelEncodingQoiLike) {
        std::vector<AnimPixel> q(stream.size());
        std::transform(stream.begin(), stream.end(), q.begin(),
                       [&](AnimPixel p) { return anim_encode_quantize(format, p); });
        return anim_encode_qoi(q);
    }
    std::vector<uint8_t> raw;
    size_t block = 4;
    switch(format) {
        case AnimFileColorFormatBgr888:
            block = 3;
            for(AnimPixel p : stream) {
                raw.insert(raw.end(), {ch(p, 0), ch(p, 8), ch(p, 16)});
            }
            break;
        case AnimFileColorFormatGray4:
            block = 1;
            for(size_t i = 0; i < stream.size(); i += 2) {
                const uint8_t hi = ch(anim_encode_quantize(format, stream[i]), 0) & 0xF0;
                const uint8_t lo =
                    i + 1 < stream.size() ? ch(anim_encode_quantize(format, stream[i + 1]), 0) >> 4 : 0;
                raw.push_back((uint8_t)(hi | lo));
            }
            break;
        default:
            for(AnimPixel p : stream) {
                raw.insert(raw.end(), {ch(p, 0), ch(p, 8), ch(p, 16), ch(p, 24)});
            }
            break;
    }
    if(encoding == AnimFilePixelEncodingRle) {
        return anim_encode_rle(raw, block);
    }
    return raw;
}

std::vector<uint8_t> anim_encode(const AnimEncodeOptions& options, const std::vector<AnimEncodeFrame>& frames,
                                 const std::vector<AnimEncodeSection>& sections) {
    const size_t w = options.width, h = options.height;
    if(w < 1 || w > 255 || h < 1 || h > 255) {
        throw AnimEncodeError("width and height must be 1 to 255");
    }
    if(frames.empty()) {
        throw AnimEncodeError("no frames");
    }
    const AnimFileColorFormat format = options.color_format;
    std::vector<std::vector<uint8_t>> encoded;
    std::vector<AnimPixel> shown(w * h, 0); // what the decoder's buffer holds; the first frame covers all
    uint32_t max_mask = 0, max_pixels = 0;
    for(size_t f = 0; f < frames.size(); f++) {
        const AnimEncodeFrame& frame = frames[f];
        if(frame.pixels.size() != w * h) {
            throw AnimEncodeError("frame " + std::to_string(f) + " has the wrong size");
        }
        std::vector<bool> changed(w * h);
        std::vector<AnimPixel> stream;
        size_t changes = 0;
        for(size_t i = 0; i < w * h; i++) {
            const AnimPixel q = anim_encode_quantize(format, frame.pixels[i]);
            changed[i] = f == 0 || q != shown[i];
            if(changed[i]) {
                stream.push_back(frame.pixels[i]);
                shown[i] = q;
                changes++;
            }
        }
        // Mask: the smallest candidate (or the one asked for) that describes exactly these pixels.
        struct Mask {
            AnimFileMaskEncoding encoding;
            AnimBits bits;
        };
        std::vector<Mask> masks;
        auto consider_mask = [&](AnimFileMaskEncoding e) {
            if(e == AnimFileMaskEncodingFullyBlack) {
                if(changes == 0) {
                    masks.push_back({e, {}});
                }
            } else if(e == AnimFileMaskEncodingFullyWhite) {
                if(changes == w * h) {
                    masks.push_back({e, {}});
                }
            } else {
                masks.push_back({e, anim_encode_mask(e, changed)});
            }
        };
        if(frame.mask_encoding >= 0) {
            consider_mask((AnimFileMaskEncoding)frame.mask_encoding);
        } else {
            for(int e = 0; e < AnimFileMaskEncodingMAX; e++) {
                consider_mask((AnimFileMaskEncoding)e);
            }
        }
        masks.erase(
            std::remove_if(masks.begin(), masks.end(), [](const Mask& m) { return m.bits.bits > 0xFFFF; }),
            masks.end());
        if(masks.empty()) {
            throw AnimEncodeError("frame " + std::to_string(f) + ": no mask encoding fits");
        }
        const Mask& mask = *std::min_element(masks.begin(), masks.end(), [](const Mask& a, const Mask& b) {
            return a.bits.bits < b.bits.bits;
        });
        // Pixels.
        std::vector<uint8_t> best;
        int best_encoding = -1;
        for(int e = 0; e < AnimFilePixelEncodingMAX; e++) {
            if(frame.pixel_encoding >= 0 && e != frame.pixel_encoding) {
                continue;
            }
            std::vector<uint8_t> bytes = anim_encode_pixels((AnimFilePixelEncoding)e, format, stream);
            if(bytes.size() > 0xFFFF) {
                continue;
            }
            if(best_encoding < 0 || bytes.size() < best.size()) {
                best = std::move(bytes);
                best_encoding = e;
            }
        }
        if(best_encoding < 0) {
            throw AnimEncodeError("frame " + std::to_string(f) + ": the pixels do not fit 65535 bytes");
        }
        std::vector<uint8_t> out;
        out.push_back((uint8_t)((mask.encoding << 4) | best_encoding));
        put_u16(out, (uint32_t)mask.bits.bits);
        put_u16(out, (uint32_t)best.size());
        out.insert(out.end(), mask.bits.bytes.begin(), mask.bits.bytes.end());
        out.insert(out.end(), best.begin(), best.end());
        max_mask = std::max(max_mask, (uint32_t)mask.bits.bits);
        if(best_encoding != AnimFilePixelEncodingRaw) {
            max_pixels = std::max(max_pixels, (uint32_t)best.size());
        }
        encoded.push_back(std::move(out));
    }
    // Sections: "default" first, offsets known once the chunk's length is.
    std::vector<AnimEncodeSection> all{{"default", 0, (uint32_t)frames.size() - 1}};
    all.insert(all.end(), sections.begin(), sections.end());
    size_t sections_length = 0;
    for(const AnimEncodeSection& s : all) {
        if(s.start > s.end || s.end >= frames.size()) {
            throw AnimEncodeError("section " + s.name + " is outside the frames");
        }
        sections_length += 12 + s.name.size() + 1;
    }
    std::vector<uint32_t> offsets;
    uint32_t offset = ANIM_FILE_HEADER_SIZE + (uint32_t)sections_length;
    size_t frames_length = 0;
    for(const auto& e : encoded) {
        offsets.push_back(offset);
        offset += (uint32_t)e.size();
        frames_length += e.size();
    }
    std::vector<uint8_t> file;
    file.reserve(ANIM_FILE_HEADER_SIZE + sections_length + frames_length);
    for(size_t i = 0; i < 8; i++) {
        file.push_back((uint8_t)ANIM_FILE_SIGNATURE[i]);
    }
    file.push_back(0); // flags
    file.push_back((uint8_t)w);
    file.push_back((uint8_t)h);
    file.push_back((uint8_t)format);
    put_u16(file, max_mask);
    put_u16(file, max_pixels);
    file.push_back(options.fps);
    file.push_back(0);
    put_u32(file, (uint32_t)sections_length);
    put_u32(file, (uint32_t)frames_length);
    put_u32(file, (uint32_t)all.size());
    put_u32(file, (uint32_t)frames.size());
    for(const AnimEncodeSection& s : all) {
        put_u32(file, s.start);
        put_u32(file, s.end);
        put_u32(file, offsets[s.start]);
        file.insert(file.end(), s.name.begin(), s.name.end());
        file.push_back(0);
    }
    for(const auto& e : encoded) {
        file.insert(file.end(), e.begin(), e.end());
    }
    return file;
}
