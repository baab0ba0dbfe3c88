/*
 * Turns hexadecimal text into bytes by character, by pair or by whole string, each function
 * building on the one before. A character or pair that is not hexadecimal leaves its output
 * unchanged.
 */
#include "toolbox/hex.h"

#include "core/check.h"

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    zeli_check(nibble);
    if(c >= '0' && c <= '9') {
        *nibble = static_cast<uint8_t>(c - '0');
    } else if(c >= 'A' && c <= 'F') {
        *nibble = static_cast<uint8_t>(c - 'A' + 10);
    } else if(c >= 'a' && c <= 'f') {
        *nibble = static_cast<uint8_t>(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_char_to_uint8(char hi, char low, uint8_t* value) {
    zeli_check(value);
    uint8_t hi_nibble = 0;
    uint8_t low_nibble = 0;
    if(!hex_char_to_hex_nibble(hi, &hi_nibble) || !hex_char_to_hex_nibble(low, &low_nibble)) {
        return false;
    }
    *value = static_cast<uint8_t>(hi_nibble * 16 + low_nibble);
    return true;
}

bool hex_chars_to_uint8(const char* value_str, uint8_t* value, size_t value_size) {
    zeli_check(value_str);
    zeli_check(value || value_size == 0);
    size_t count = 0;
    // The second character is read only when the first does not end the text. A lone last
    // character is dropped: "A1B" gives 0xA1 and true.
    for(const char* p = value_str; p[0] != '\0' && p[1] != '\0'; p += 2) {
        if(count == value_size || !hex_char_to_uint8(p[0], p[1], &value[count])) {
            return false;
        }
        count++;
    }
    return count > 0;
}
