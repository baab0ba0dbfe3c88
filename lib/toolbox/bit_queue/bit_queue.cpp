#include "toolbox/bit_queue/bit_queue.h"

#include "core/check.h"

#include <cstring>

void bit_queue_init(BitQ* bit_queue, const uint8_t* buffer, size_t size_bits) {
    zeli_check(bit_queue);
    zeli_check(buffer);
    memset(bit_queue, 0, sizeof(*bit_queue));
    bit_queue->buffer = buffer;
    bit_queue->size_bits = size_bits;
    bit_queue->size_bytes = (size_bits + 7) / 8;
}

size_t bit_queue_read(BitQ* bit_queue, size_t width) {
    zeli_check(bit_queue);
    zeli_check(width <= 32);
    size_t value = 0;
    while(width > 0 && bit_queue->bit_pos_total < bit_queue->size_bits) {
        if(bit_queue->bit_pos == 8) {
            bit_queue->byte_pos++;
            bit_queue->bit_pos = 0;
        }
        size_t available = 8 - bit_queue->bit_pos;
        size_t left_total = bit_queue->size_bits - bit_queue->bit_pos_total;
        if(available > left_total) {
            available = left_total;
        }
        size_t take = width < available ? width : available;
        const uint8_t byte = bit_queue->buffer[bit_queue->byte_pos];
        const size_t shift = 8 - bit_queue->bit_pos - take;
        const size_t bits = ((size_t)byte >> shift) & ((1u << take) - 1u);
        value = (value << take) | bits;
        bit_queue->bit_pos += take;
        bit_queue->bit_pos_total += take;
        width -= take;
    }
    return value;
}

bool bit_queue_end(BitQ* bit_queue) {
    zeli_check(bit_queue);
    return bit_queue->bit_pos_total >= bit_queue->size_bits;
}
