#pragma once
// Hexadecimal text to bytes.

#include <stddef.h>
#include <stdint.h>

// 0-9, A-F and a-f give 0 to 15; anything else returns false.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);

// Both characters must be hexadecimal; the value is hi * 16 + low.
bool hex_char_to_uint8(char hi, char low, uint8_t* value);

// Converts pairs of characters of `value_str` to consecutive bytes of `value`, which holds `value_size`
// bytes, until the text ends (a zero byte in either place of a pair). Returns true only when it stopped
// at the end of the text after at least one pair. Returns false when the text is empty, when a pair is
// not hexadecimal, or when the text holds more pairs than `value` has room for; the bytes converted
// before that are already written, and nothing is ever written past `value_size` bytes.
bool hex_chars_to_uint8(const char* value_str, uint8_t* value, size_t value_size);
