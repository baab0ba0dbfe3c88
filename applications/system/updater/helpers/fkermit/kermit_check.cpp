#include "fkermit/kermit_check.h"

#include "core/check.h"

// The CCITT polynomial x^16 + x^12 + x^5 + 1 with its bits reversed, as the check runs low bit first.
#define KERMIT_CRC16_POLYNOMIAL 0x8408u

static inline uint8_t kermit_check_char(uint32_t x) {
    return (uint8_t)(x + 32);
}

uint8_t kermit_checksum_fold(uint32_t sum) {
    return kermit_check_char((sum + ((sum >> 6) & 3)) & 63);
}

uint8_t kermit_checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for(size_t i = 0; i < length; i++) {
        sum += data[i];
    }
    return kermit_checksum_fold(sum);
}

uint16_t kermit_crc16(uint16_t crc, const uint8_t* data, size_t length) {
    for(size_t i = 0; i < length; i++) {
        crc ^= data[i];
        for(int bit = 0; bit < 8; bit++) {
            crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ KERMIT_CRC16_POLYNOMIAL) : (uint16_t)(crc >> 1);
        }
    }
    return crc;
}

void kermit_crc16_chars(uint16_t crc, uint8_t* out) {
    zeli_check(out);
    out[0] = kermit_check_char((crc >> 12) & 0x0F);
    out[1] = kermit_check_char((crc >> 6) & 0x3F);
    out[2] = kermit_check_char(crc & 0x3F);
}

uint32_t kermit_check_length(KermitBlockCheck type) {
    return type == KermitBlockCheck3 ? 3u : 1u;
}

void kermit_check_encode(KermitBlockCheck type, const uint8_t* data, size_t length, uint8_t* out) {
    zeli_check(out);
    if(type != KermitBlockCheck3) {
        out[0] = kermit_checksum(data, length);
        return;
    }
    kermit_crc16_chars(kermit_crc16(0, data, length), out);
}

KermitBlockCheck kermit_check_from_field(uint8_t field) {
    return field == '3' ? KermitBlockCheck3 : KermitBlockCheck1;
}
