#include "heatshrink_decoder.h"

#include <stdlib.h>
#include <string.h>

namespace {

enum class State : uint8_t {
    Flag,     // next: the flag bit of a symbol
    Literal,  // next: the 8 bits of a literal
    Distance, // next: window_sz2 bits of (distance - 1)
    Count,    // next: lookahead_sz2 bits of (count - 1)
    Copy,     // copying a back-reference into the output
};

void* host_alloc(size_t size, void*) {
    return malloc(size);
}

void host_free(void* block, void*) {
    free(block);
}

const HeatshrinkAllocator host_allocator = {host_alloc, host_free, nullptr};

} // namespace

struct HeatshrinkDecoder {
    HeatshrinkAllocator allocator;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;

    State state;
    // Bits taken from the input but not yet decoded: the low `bit_count` bits of `bits`, oldest first.
    uint32_t bits;
    uint8_t bit_count;
    // Bits of the symbol in progress already decoded (flag and finished fields).
    uint8_t symbol_bits;

    uint16_t distance;  // of the back-reference in progress, 1..2^window_sz2
    uint16_t remaining; // bytes of the back-reference still to copy

    size_t input_capacity;
    size_t input_size;  // bytes held in `input`
    size_t input_index; // next byte of `input` to take

    uint16_t window_mask;
    uint16_t head; // where the next output byte goes in `window`

    uint8_t* input;
    uint8_t* window;
};

bool heatshrink_decoder_parameters_valid(uint8_t window_sz2, uint8_t lookahead_sz2) {
    return window_sz2 >= HEATSHRINK_MIN_WINDOW_SZ2 && window_sz2 <= HEATSHRINK_MAX_WINDOW_SZ2 &&
           lookahead_sz2 >= HEATSHRINK_MIN_LOOKAHEAD_SZ2 && lookahead_sz2 < window_sz2;
}

HeatshrinkDecoder* heatshrink_decoder_alloc(size_t input_buffer_size, uint8_t window_sz2,
                                            uint8_t lookahead_sz2) {
    return heatshrink_decoder_alloc_with(input_buffer_size, window_sz2, lookahead_sz2, &host_allocator);
}

HeatshrinkDecoder* heatshrink_decoder_alloc_with(size_t input_buffer_size, uint8_t window_sz2,
                                                 uint8_t lookahead_sz2,
                                                 const HeatshrinkAllocator* allocator) {
    if(!allocator || !allocator->alloc || !allocator->free) {
        return nullptr;
    }
    if(!heatshrink_decoder_parameters_valid(window_sz2, lookahead_sz2) || input_buffer_size == 0) {
        return nullptr;
    }
    const size_t window_size = size_t{1} << window_sz2;
    if(input_buffer_size > SIZE_MAX - sizeof(HeatshrinkDecoder) - window_size) {
        return nullptr;
    }

    // One block: the record, then the window, then the input buffer.
    void* block =
        allocator->alloc(sizeof(HeatshrinkDecoder) + window_size + input_buffer_size, allocator->context);
    if(!block) {
        return nullptr;
    }
    HeatshrinkDecoder* decoder = static_cast<HeatshrinkDecoder*>(block);
    uint8_t* bytes = static_cast<uint8_t*>(block) + sizeof(HeatshrinkDecoder);
    decoder->allocator = *allocator;
    decoder->window_sz2 = window_sz2;
    decoder->lookahead_sz2 = lookahead_sz2;
    decoder->input_capacity = input_buffer_size;
    decoder->window_mask = static_cast<uint16_t>(window_size - 1);
    decoder->window = bytes;
    decoder->input = bytes + window_size;
    heatshrink_decoder_reset(decoder);
    return decoder;
}

void heatshrink_decoder_free(HeatshrinkDecoder* decoder) {
    if(decoder) {
        const HeatshrinkAllocator allocator = decoder->allocator;
        allocator.free(decoder, allocator.context);
    }
}

void heatshrink_decoder_reset(HeatshrinkDecoder* decoder) {
    if(!decoder) {
        return;
    }
    decoder->state = State::Flag;
    decoder->bits = 0;
    decoder->bit_count = 0;
    decoder->symbol_bits = 0;
    decoder->distance = 0;
    decoder->remaining = 0;
    decoder->input_size = 0;
    decoder->input_index = 0;
    decoder->head = 0;
    memset(decoder->window, 0, size_t{decoder->window_mask} + 1);
}

bool heatshrink_decoder_sink(HeatshrinkDecoder* decoder, const uint8_t* input, size_t size,
                             size_t* consumed) {
    if(consumed) {
        *consumed = 0;
    }
    if(!decoder || !consumed || (!input && size > 0)) {
        return false;
    }
    if(size == 0) {
        return true;
    }
    // Move what is left to the front so that the whole buffer is free for new input.
    if(decoder->input_index > 0) {
        const size_t left = decoder->input_size - decoder->input_index;
        memmove(decoder->input, decoder->input + decoder->input_index, left);
        decoder->input_size = left;
        decoder->input_index = 0;
    }
    const size_t space = decoder->input_capacity - decoder->input_size;
    if(space == 0) {
        return false;
    }
    const size_t taken = size < space ? size : space;
    memcpy(decoder->input + decoder->input_size, input, taken);
    decoder->input_size += taken;
    *consumed = taken;
    return true;
}

namespace {

// Takes `count` (1..15) bits from the decoder's bits and its input; false, with nothing taken, when the
// input runs out first.
inline bool take_bits(HeatshrinkDecoder* decoder, uint8_t count, uint16_t* value) {
    while(decoder->bit_count < count) {
        if(decoder->input_index == decoder->input_size) {
            return false;
        }
        // At most 14 bits are kept before a byte is added, so 22 bits fit.
        decoder->bits = (decoder->bits << 8) | decoder->input[decoder->input_index++];
        decoder->bit_count = static_cast<uint8_t>(decoder->bit_count + 8);
    }
    decoder->bit_count = static_cast<uint8_t>(decoder->bit_count - count);
    *value = static_cast<uint16_t>((decoder->bits >> decoder->bit_count) & ((1u << count) - 1));
    decoder->bits &= (1u << decoder->bit_count) - 1;
    return true;
}

inline void emit(HeatshrinkDecoder* decoder, uint8_t byte, uint8_t* output, size_t* produced) {
    output[(*produced)++] = byte;
    decoder->window[decoder->head] = byte;
    decoder->head = static_cast<uint16_t>((decoder->head + 1) & decoder->window_mask);
}

// Whether a bit is left to decode without new input.
inline bool has_input(const HeatshrinkDecoder* decoder) {
    return decoder->bit_count > 0 || decoder->input_index < decoder->input_size;
}

} // namespace

bool heatshrink_decoder_poll(HeatshrinkDecoder* decoder, uint8_t* output, size_t size, size_t* produced) {
    if(produced) {
        *produced = 0;
    }
    if(!decoder || !produced || (!output && size > 0)) {
        return false;
    }
    size_t written = 0;
    uint16_t value = 0;
    while(true) {
        switch(decoder->state) {
            case State::Flag:
                if(written == size) {
                    *produced = written;
                    return has_input(decoder);
                }
                if(!take_bits(decoder, 1, &value)) {
                    *produced = written;
                    return false;
                }
                decoder->state = value ? State::Literal : State::Distance;
                decoder->symbol_bits = 1;
                break;
            case State::Literal:
                if(written == size) {
                    *produced = written;
                    return true;
                }
                if(!take_bits(decoder, 8, &value)) {
                    *produced = written;
                    return false;
                }
                emit(decoder, static_cast<uint8_t>(value), output, &written);
                decoder->state = State::Flag;
                decoder->symbol_bits = 0;
                break;
            case State::Distance:
                if(!take_bits(decoder, decoder->window_sz2, &value)) {
                    *produced = written;
                    return false;
                }
                decoder->distance = static_cast<uint16_t>(value + 1);
                decoder->state = State::Count;
                decoder->symbol_bits = static_cast<uint8_t>(decoder->symbol_bits + decoder->window_sz2);
                break;
            case State::Count:
                if(!take_bits(decoder, decoder->lookahead_sz2, &value)) {
                    *produced = written;
                    return false;
                }
                decoder->remaining = static_cast<uint16_t>(value + 1);
                decoder->state = State::Copy;
                decoder->symbol_bits = 0;
                break;
            case State::Copy: {
                const size_t space = size - written;
                if(space == 0) {
                    *produced = written;
                    return true;
                }
                size_t count = decoder->remaining < space ? decoder->remaining : space;
                const uint16_t mask = decoder->window_mask;
                uint16_t from = static_cast<uint16_t>((decoder->head - decoder->distance) & mask);
                decoder->remaining = static_cast<uint16_t>(decoder->remaining - count);
                while(count-- > 0) {
                    const uint8_t byte = decoder->window[from];
                    from = static_cast<uint16_t>((from + 1) & mask);
                    emit(decoder, byte, output, &written);
                }
                if(decoder->remaining == 0) {
                    decoder->state = State::Flag;
                }
                break;
            }
        }
    }
}

bool heatshrink_decoder_finish(const HeatshrinkDecoder* decoder) {
    if(!decoder) {
        return false;
    }
    if(decoder->input_index < decoder->input_size || decoder->state == State::Copy) {
        return false;
    }
    // What is left belongs to the symbol in progress. Every symbol takes at least 8 bits, so 7 bits or
    // fewer are the padding of the last byte; 8 or more mean that the stream stopped inside a symbol.
    return decoder->symbol_bits + decoder->bit_count <= 7;
}
