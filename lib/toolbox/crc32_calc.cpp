#include "crc32_calc.h"

#include <array>

namespace {

constexpr uint32_t crc32_polynomial = 0xEDB88320u;

// The CRC register after shifting 4 bits with the value i in its low nibble through the polynomial.
constexpr std::array<uint32_t, 16> make_nibble_table() {
    std::array<uint32_t, 16> table{};
    for(uint32_t i = 0; i < 16; i++) {
        uint32_t crc = i;
        for(int bit = 0; bit < 4; bit++) {
            crc = (crc & 1) ? (crc >> 1) ^ crc32_polynomial : crc >> 1;
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 16> nibble_table = make_nibble_table();

} // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        crc ^= bytes[i];
        crc = (crc >> 4) ^ nibble_table[crc & 0x0F];
        crc = (crc >> 4) ^ nibble_table[crc & 0x0F];
    }
    return ~crc;
}
