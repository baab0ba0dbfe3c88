/*
 * Compresses a buffer into a bit stream of literals and back-references, and writes the container
 * header that can precede it. heatshrink_encode walks the input once: it looks up earlier
 * positions that share the next two bytes, takes the longest match found and sends a reference or
 * a literal to BitWriter. A position joins the lookup chains only once it is encoded, so
 * references point backwards. BitWriter remembers an overflow until finish reports it.
 */
#include "heatshrink_encoder.h"

#include <string.h>

#include <vector>

namespace {

// Candidate positions are found through chains of earlier positions with the same first two bytes.
constexpr size_t hash_size = 1u << 16;
// Bounds the work per position on repetitive input; stopping early can cost compression, not
// correctness.
constexpr int max_chain_steps = 4096;

class BitWriter {
  public:
    BitWriter(uint8_t* output, size_t capacity) : output_(output), capacity_(capacity) {}

    void put(uint32_t value, uint8_t count) {
        for(int bit = count - 1; bit >= 0; bit--) {
            current_ = static_cast<uint8_t>((current_ << 1) | ((value >> bit) & 1));
            if(++used_ == 8) {
                store();
            }
        }
    }

    // Pads the last byte with zero bits; false when the output overflowed at any point.
    bool finish(size_t* size) {
        // After 9 bits one byte is stored and one bit waits; it moves up by 7 to the top of the
        // last byte.
        if(used_ > 0) {
            current_ = static_cast<uint8_t>(current_ << (8 - used_));
            store();
        }
        *size = size_;
        return !overflow_;
    }

  private:
    // When the buffer is full the byte is dropped, but the bit state still resets so that put can
    // carry on.
    void store() {
        if(size_ < capacity_) {
            output_[size_++] = current_;
        } else {
            overflow_ = true;
        }
        current_ = 0;
        used_ = 0;
    }

    uint8_t* output_;
    size_t capacity_;
    size_t size_ = 0;
    uint8_t current_ = 0;
    uint8_t used_ = 0;
    bool overflow_ = false;
};

// Reads two bytes, so both must be in range. The key is the pair itself, so different pairs never
// share a chain.
inline size_t pair_hash(const uint8_t* p) {
    return (size_t{p[0]} << 8) | p[1];
}

} // namespace

// Ten bytes take 90 bits, hence 10 + 2 = 12 bytes.
size_t heatshrink_encode_bound(size_t input_size) {
    return input_size + (input_size + 7) / 8;
}

bool heatshrink_encode(const void* input, size_t input_size, uint8_t window_sz2, uint8_t lookahead_sz2,
                       uint8_t* output, size_t output_capacity, size_t* output_size) {
    if(window_sz2 < 4 || window_sz2 > 15 || lookahead_sz2 < 3 || lookahead_sz2 >= window_sz2) {
        return false;
    }
    if((!input && input_size > 0) || (!output && output_capacity > 0) || !output_size) {
        return false;
    }
    const uint8_t* data = static_cast<const uint8_t*>(input);
    const size_t window = size_t{1} << window_sz2;
    const size_t max_count = size_t{1} << lookahead_sz2;
    // Window 8 and lookahead 4 give 13 bits: dearer than one literal (9), cheaper than two (18).
    const unsigned backref_bits = 1u + window_sz2 + lookahead_sz2;
    // A back-reference of `count` bytes pays off when it is shorter than `count` literals.
    auto pays_off = [&](size_t count) { return 9 * count > backref_bits; };

    // `head` holds the newest position of each pair and `previous` links to the next older one; -1
    // ends a chain.
    std::vector<int64_t> head(hash_size, -1);
    std::vector<int64_t> previous(input_size, -1);
    auto insert = [&](size_t position) {
        if(position + 1 < input_size) {
            const size_t h = pair_hash(data + position);
            previous[position] = head[h];
            head[h] = static_cast<int64_t>(position);
        }
    };

    BitWriter writer(output, output_capacity);
    size_t position = 0;
    while(position < input_size) {
        const size_t limit = input_size - position < max_count ? input_size - position : max_count;
        size_t best_count = 0;
        size_t best_distance = 0;
        if(limit >= 2) {
            int64_t candidate = head[pair_hash(data + position)];
            for(int steps = 0; candidate >= 0 && steps < max_chain_steps; steps++) {
                const size_t distance = position - static_cast<size_t>(candidate);
                // Chains run from newest to oldest, so all later candidates are even further away.
                if(distance > window) {
                    break;
                }
                size_t count = 0;
                // A match may run into the bytes being encoded: for "aaaaa", a literal is followed
                // by distance 1, count 4.
                while(count < limit &&
                      data[static_cast<size_t>(candidate) + count] == data[position + count]) {
                    count++;
                }
                if(count > best_count) {
                    best_count = count;
                    best_distance = distance;
                    if(count == limit) {
                        break;
                    }
                }
                candidate = previous[static_cast<size_t>(candidate)];
            }
        }
        // With the smallest window even a single byte is cheaper as a reference.
        if(best_count == 0 && pays_off(1)) {
            // The chains need two equal bytes, so a single one is searched for directly. Only
            // window 4 with lookahead 3 (8 bits) gets here.
            for(size_t distance = 1; distance <= window && distance <= position; distance++) {
                if(data[position - distance] == data[position]) {
                    best_count = 1;
                    best_distance = distance;
                    break;
                }
            }
        }

        if(best_count > 0 && pays_off(best_count)) {
            writer.put(0, 1);
            writer.put(static_cast<uint32_t>(best_distance - 1), window_sz2);
            writer.put(static_cast<uint32_t>(best_count - 1), lookahead_sz2);
            // Positions inside the match are inserted too, so later matches can start there.
            for(size_t i = 0; i < best_count; i++) {
                insert(position + i);
            }
            position += best_count;
        } else {
            writer.put(1, 1);
            writer.put(data[position], 8);
            insert(position);
            position++;
        }
    }
    return writer.finish(output_size);
}

void heatshrink_stream_header_write(uint8_t header[HEATSHRINK_STREAM_HEADER_SIZE], uint8_t version,
                                    uint8_t window_sz2, uint8_t lookahead_sz2) {
    memcpy(header, "HSDS", 4);
    header[4] = version;
    header[5] = window_sz2;
    header[6] = lookahead_sz2;
}
