#include "toolbox/strint.h"

#include "core/check.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of a digit character, or 36 for anything else.
uint8_t digit_value(char c) {
    if(c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0');
    }
    if(c >= 'a' && c <= 'z') {
        return static_cast<uint8_t>(c - 'a' + 10);
    }
    if(c >= 'A' && c <= 'Z') {
        return static_cast<uint8_t>(c - 'A' + 10);
    }
    return 36;
}

// Parses the magnitude and the sign; `limit_positive` and `limit_negative` are the largest magnitudes
// the target holds for each sign (0 negative limit: unsigned target).
StrintParseError strint_core(const char* str, char** end, uint64_t* magnitude, bool* negative,
                             uint64_t limit_positive, uint64_t limit_negative, uint8_t base) {
    zeli_check(str);
    zeli_check(base == 0 || (base >= 2 && base <= 36));
    const char* p = str;
    while(is_space(*p)) {
        p++;
    }
    *negative = false;
    if(*p == '+' || *p == '-') {
        *negative = *p == '-';
        p++;
        if(*p == '+' || *p == '-') {
            return StrintParseSignError;
        }
    }
    if(*negative && limit_negative == 0) {
        return StrintParseSignError;
    }

    uint8_t guessed = 10;
    bool lone_zero = false;
    if(p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        guessed = 16;
    } else if(p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        guessed = 2;
    } else if(p[0] == '0') {
        guessed = 8;
        lone_zero = true;
    }
    const uint8_t used = base == 0 ? guessed : base;
    if(guessed == 16 || guessed == 2) {
        // The prefix letter is skipped unless it is a digit of the base in use.
        if(digit_value(p[1]) >= used) {
            p += 2;
        }
    } else if(guessed == 8) {
        p++;
    }

    const uint64_t limit = *negative ? limit_negative : limit_positive;
    uint64_t value = 0;
    bool any_digit = false;
    bool overflow = false;
    for(uint8_t d = digit_value(*p); d < used; d = digit_value(*++p)) {
        any_digit = true;
        if(value > (limit - d) / used) {
            overflow = true;
        } else {
            value = value * used + d;
        }
    }
    if(!any_digit && !lone_zero) {
        return StrintParseAbsentError;
    }
    if(overflow) {
        return StrintParseOverflowError;
    }
    *magnitude = value;
    if(end) {
        *end = const_cast<char*>(p);
    }
    return StrintParseNoError;
}

template <typename T> StrintParseError parse_unsigned(const char* str, char** end, T* out, uint8_t base) {
    zeli_check(out);
    uint64_t magnitude = 0;
    bool negative = false;
    StrintParseError error = strint_core(str, end, &magnitude, &negative, static_cast<T>(~T{0}), 0, base);
    if(error == StrintParseNoError) {
        *out = static_cast<T>(magnitude);
    }
    return error;
}

template <typename T>
StrintParseError parse_signed(const char* str, char** end, T* out, uint64_t max, uint8_t base) {
    zeli_check(out);
    uint64_t magnitude = 0;
    bool negative = false;
    StrintParseError error = strint_core(str, end, &magnitude, &negative, max, max + 1, base);
    if(error == StrintParseNoError) {
        // Two's complement negation in the unsigned domain keeps the most negative value exact.
        *out =
            static_cast<T>(negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude));
    }
    return error;
}

} // namespace

StrintParseError strint_to_uint64(const char* str, char** end, uint64_t* out, uint8_t base) {
    return parse_unsigned(str, end, out, base);
}

StrintParseError strint_to_int64(const char* str, char** end, int64_t* out, uint8_t base) {
    return parse_signed(str, end, out, INT64_MAX, base);
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    return parse_unsigned(str, end, out, base);
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    return parse_signed(str, end, out, INT32_MAX, base);
}

StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base) {
    return parse_unsigned(str, end, out, base);
}

StrintParseError strint_to_int16(const char* str, char** end, int16_t* out, uint8_t base) {
    return parse_signed(str, end, out, INT16_MAX, base);
}
