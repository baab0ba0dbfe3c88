#pragma once
// Integer parsing from text, one 64-bit core shared by every width.
//
// Leading whitespace (tab, LF, VT, FF, CR, space) is skipped, then one optional sign. A prefix "0x"/"0X"
// means base 16, "0b"/"0B" base 2 and a leading "0" base 8 when `base` is 0 (else base 10). With an
// explicit base the prefix characters are still skipped, unless the prefix letter is itself a digit of
// that base: in base 16 "0b12" is the number 0xB12, not 0x12. Digits (0-9, then a-z or A-Z for 10-35)
// are read while they are below the base; the first other character ends the number without error.
// `base` is 0 or 2 to 36; a null `str` or `out` is a broken invariant.

#include <stdint.h>

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,     // a second sign, or a minus sign for an unsigned target
    StrintParseAbsentError = 2,   // no digit
    StrintParseOverflowError = 3, // the value is beyond the target's range
} StrintParseError;

// On success store the value in `out` and, when `end` is given, where parsing stopped.
StrintParseError strint_to_uint64(const char* str, char** end, uint64_t* out, uint8_t base);
StrintParseError strint_to_int64(const char* str, char** end, int64_t* out, uint8_t base);
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base);
StrintParseError strint_to_int16(const char* str, char** end, int16_t* out, uint8_t base);
