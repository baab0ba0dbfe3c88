/*
 * Turns a format and a va_list into bytes for a sink. zeli_printf_format copies literal runs and,
 * at a percent sign, lets parse_conversion fill a Conversion that emit_conversion then prints.
 * Both draw on one shared Arguments, so values must be pulled in format order: star width, star
 * precision, then the value. Floating-point values pass through Decimal, which holds them exactly
 * and therefore rounds just once, on decimal digits. Output counts bytes whether or not the sink
 * keeps them, which is how the buffer functions can return the untruncated length.
 */
#include "core/printf.h"

#include <stdint.h>
#include <string.h>

#include <bit>
#include <climits>
#include <cstddef>
#include <type_traits>

namespace {

// Collects output in a small buffer and hands it to the sink in pieces; counts every byte.
class Output {
  public:
    Output(ZeliPrintfSink sink, void* context) : sink_(sink), context_(context) {}

    void put(char c) {
        // The flush happens when the next byte arrives, not when the buffer becomes full, so bytes
        // can wait here until the final flush in zeli_printf_format.
        if(fill_ == sizeof(buffer_)) {
            flush();
        }
        buffer_[fill_++] = c;
        count_++;
    }

    void put(const char* data, size_t size) {
        // emit_conversion passes a null prefix of size 0 for c and s, and this return keeps that
        // pointer away from memcpy.
        if(size == 0) {
            return;
        }
        // Held bytes must leave before a direct write, or the sink would see them out of order.
        // With 60 bytes held, a 10-byte piece flushes the 60 and is buffered; a 100-byte piece
        // flushes the 60 and goes straight to the sink.
        if(size > sizeof(buffer_) - fill_) {
            flush();
            if(size >= sizeof(buffer_)) {
                sink_(data, size, context_);
                count_ += size;
                return;
            }
        }
        memcpy(buffer_ + fill_, data, size);
        fill_ += size;
        count_ += size;
    }

    void repeat(char c, size_t times) {
        // Works in blocks, so long padding needs no extra memory: 100 spaces into an empty buffer
        // become a block of 64, a flush, and a block of 36.
        while(times > 0) {
            if(fill_ == sizeof(buffer_)) {
                flush();
            }
            size_t step = sizeof(buffer_) - fill_;
            if(step > times) {
                step = times;
            }
            memset(buffer_ + fill_, c, step);
            fill_ += step;
            count_ += step;
            times -= step;
        }
    }

    void flush() {
        // The check keeps the sink from being called with zero bytes.
        if(fill_ > 0) {
            sink_(buffer_, fill_, context_);
            fill_ = 0;
        }
    }

    uint64_t count() const {
        return count_;
    }

  private:
    ZeliPrintfSink sink_;
    void* context_;
    char buffer_[64];
    size_t fill_ = 0;
    // Includes bytes still in the buffer. It is 64 bits wide so that it can pass INT_MAX without
    // wrapping where size_t has 32 bits.
    uint64_t count_ = 0;
};

// A va_list that can be handed to helpers by reference on every ABI.
struct Arguments {
    va_list list;
};

enum class Length { None, Char, Short, Long, LongLong, Max, Size, Ptrdiff };

struct Conversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternative = false;
    bool zero = false;
    // Zero serves as "no width", since padding is added just when the width exceeds the converted
    // size.
    size_t width = 0;
    int precision = -1; // -1: none given
    Length length = Length::None;
    char letter = 0;
};

// Emits the padding, the prefix (sign, "0x") and the body around a converted value. `zero_fill` says
// whether the "0" flag pads between the prefix and the body.
template <class Body> void emit_padded(Output& out, const Conversion& conversion, const char* prefix,
                                       size_t prefix_size, size_t body_size, bool zero_fill, Body body) {
    size_t size = prefix_size + body_size;
    // Compared before subtracting, because the unsigned difference would wrap for text wider than
    // the field.
    size_t pad = conversion.width > size ? conversion.width - size : 0;
    // Tested before zero_fill, so "-" wins when both flags are given.
    if(conversion.left) {
        out.put(prefix, prefix_size);
        body();
        out.repeat(' ', pad);
    } else if(zero_fill) {
        // The sign or "0x" goes ahead of the zeros: "%05d" with -42 has prefix 1, body 2 and pad
        // 2, giving "-0042".
        out.put(prefix, prefix_size);
        out.repeat('0', pad);
        body();
    } else {
        out.repeat(' ', pad);
        out.put(prefix, prefix_size);
        body();
    }
}

void emit_integer(Output& out, const Conversion& conversion, uint64_t magnitude, bool negative,
                  bool is_signed, unsigned base, bool upper) {
    const char* digit_set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Base 2 is the longest case, with up to 64 digits for a 64-bit value. Digits are stored from
    // the end backwards because division yields the lowest one first.
    char digits[64];
    size_t digit_count = 0;
    for(uint64_t rest = magnitude; rest != 0; rest /= base) {
        digits[sizeof(digits) - 1 - digit_count++] = digit_set[rest % base];
    }
    // Zero produces no digits in the loop above, so the default minimum of 1 is what prints "0",
    // and an explicit precision of 0 prints nothing. With "%.4x", 0xab has 2 digits and gets 2
    // leading zeros: "00ab".
    size_t precision = conversion.precision < 0 ? 1 : size_t(conversion.precision);
    size_t leading_zeros = precision > digit_count ? precision - digit_count : 0;
    // The octal alternative form makes the first digit a zero.
    if(conversion.alternative && base == 8 && leading_zeros == 0) {
        leading_zeros = 1;
    }

    char prefix[2];
    size_t prefix_size = 0;
    if(is_signed) {
        if(negative) {
            prefix[prefix_size++] = '-';
        } else if(conversion.plus) {
            prefix[prefix_size++] = '+';
        } else if(conversion.space) {
            prefix[prefix_size++] = ' ';
        }
    } else if(conversion.alternative && magnitude != 0 && (base == 16 || base == 2)) {
        prefix[prefix_size++] = '0';
        prefix[prefix_size++] = base == 2 ? 'b' : (upper ? 'X' : 'x');
    }

    // A given precision switches zero padding off for integers: "%08.3d" with 5 gives five spaces
    // and "005".
    bool zero_fill = conversion.zero && conversion.precision < 0;
    emit_padded(out, conversion, prefix, prefix_size, leading_zeros + digit_count, zero_fill, [&] {
        out.repeat('0', leading_zeros);
        out.put(digits + sizeof(digits) - digit_count, digit_count);
    });
}

// The exact decimal expansion of a finite, non-negative double, in limbs of nine decimal digits.
// Positions name decimal digits relative to the units digit: 0 is the units, 1 the tens, -1 the first
// digit after the decimal point.
class Decimal {
  public:
    // Splits the IEEE 754 bits into an integer mantissa and a power of two, stores the mantissa in
    // base 10^9, then multiplies or divides by that power in small steps. The argument must be
    // finite; emit_float filters out infinities and NaNs first.
    explicit Decimal(double magnitude) {
        uint64_t bits = std::bit_cast<uint64_t>(magnitude);
        uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
        int exponent = int((bits >> 52) & 0x7ff);
        if(exponent == 0) {
            // Subnormals lack the implicit top mantissa bit and share the exponent of the smallest
            // normal numbers, 1 - 1075 = -1074.
            exponent = -1074;
        } else {
            mantissa |= uint64_t(1) << 52;
            exponent -= 1075;
        }
        if(mantissa == 0) {
            // Leaves count_ at 0, which is the representation of zero that is_zero tests.
            return;
        }
        // Removing trailing zero bits gives the true number of binary places, and with it the
        // fewest fraction limbs. For 1.0 the mantissa 2^52 with exponent -52 shrinks to 1 with
        // exponent 0, so no fraction limb is needed. The zero test above is what lets this loop
        // end.
        while((mantissa & 1) == 0) {
            mantissa >>= 1;
            exponent++;
        }

        // value = mantissa * 2^exponent. A value with n binary places has exactly n decimal places, so
        // ceil(n / 9) fraction limbs hold it without loss.
        if(exponent < 0) {
            fraction_limbs_ = (-exponent + 8) / 9;
        }
        // limbs_ has no initializer, so the fraction limbs must be cleared here; the mantissa is
        // then stored above them as the integer part.
        memset(limbs_, 0, sizeof(uint32_t) * size_t(fraction_limbs_));
        count_ = fraction_limbs_;
        while(mantissa != 0) {
            limbs_[count_++] = uint32_t(mantissa % kBase);
            mantissa /= kBase;
        }
        while(exponent > 0) {
            // A limb is below 2^30, so shifting by 29 stays below 2^59 and leaves room for the
            // carry in 64 bits.
            int step = exponent < 29 ? exponent : 29;
            multiply_by_power_of_two(step);
            exponent -= step;
        }
        while(exponent < 0) {
            int step = -exponent < 9 ? -exponent : 9;
            divide_by_power_of_two(step);
            exponent += step;
        }
        trim();
    }

    bool is_zero() const {
        return count_ == 0;
    }

    // Positions outside the stored limbs read as 0, so callers may ask above or below the number.
    // 12.5 is stored as limbs 500000000 and 12 with one fraction limb; position 1 becomes index
    // 10, which is limb 1, and 12 / 10 % 10 gives 1.
    int digit(int position) const {
        int index = position + 9 * fraction_limbs_;
        if(index < 0 || index >= 9 * count_) {
            return 0;
        }
        return int(limbs_[index / 9] / kPowers[index % 9] % 10);
    }

    // Position of the leading non-zero digit; 0 for zero.
    int top() const {
        if(is_zero()) {
            return 0;
        }
        // Relies on trim having left a non-zero highest limb. For 12.5 that limb is 12 with two
        // digits, so the result is 9 + 2 - 1 - 9 = 1.
        uint32_t limb = limbs_[count_ - 1];
        int digits = 1;
        while(digits < 9 && limb >= kPowers[digits]) {
            digits++;
        }
        return 9 * (count_ - 1) + digits - 1 - 9 * fraction_limbs_;
    }

    // Position of the lowest non-zero digit; 0 for zero.
    int bottom() const {
        for(int i = 0; i < count_; i++) {
            if(limbs_[i] != 0) {
                int digit = 0;
                // Ends within the limb because the limb is known to be non-zero. For 12.5 the limb
                // 500000000 has its lowest non-zero digit at 8, giving 0 + 8 - 9 = -1.
                while(limbs_[i] / kPowers[digit] % 10 == 0) {
                    digit++;
                }
                return 9 * i + digit - 9 * fraction_limbs_;
            }
        }
        return 0;
    }

    // Lowest position that holds a digit; every digit below it is zero.
    int lowest_position() const {
        return -9 * fraction_limbs_;
    }

    // Rounds to the digits at `position` and above: to nearest, a tie to an even digit at `position`.
    // The digits below `position` become zero.
    void round_at(int position) {
        int index = position + 9 * fraction_limbs_;
        // At index 0 or below, no stored digit lies under the position, so there is nothing to
        // drop.
        if(index <= 0 || is_zero()) {
            return;
        }
        // The rounding decision must be taken before the low digits are cleared, since it reads
        // them. more_dropped records whether anything non-zero follows the first dropped digit,
        // which separates a true tie from a value just above it.
        int first_dropped = digit(position - 1);
        bool more_dropped = false;
        int below = index - 1;
        for(int i = 0; i < below / 9 && i < count_; i++) {
            more_dropped = more_dropped || limbs_[i] != 0;
        }
        if(below / 9 < count_ && limbs_[below / 9] % kPowers[below % 9] != 0) {
            more_dropped = true;
        }
        // Rounding at the units digit, 2.5 is a tie with an even 2 and stays 2, 3.5 goes to 4, and
        // 2.5625 goes to 3 because digits follow the 5.
        bool up = first_dropped > 5 || (first_dropped == 5 && (more_dropped || digit(position) % 2 == 1));

        int limb_index = index / 9;
        for(int i = 0; i < limb_index && i < count_; i++) {
            limbs_[i] = 0;
        }
        if(limb_index < count_) {
            limbs_[limb_index] -= limbs_[limb_index] % kPowers[index % 9];
        }
        if(up) {
            // The kept position can lie above the stored limbs. 0.75 has one fraction limb, so
            // rounding to units needs a zero limb appended before the 1 can be added.
            while(count_ <= limb_index) {
                limbs_[count_++] = 0;
            }
            uint32_t carry = kPowers[index % 9];
            // The carry can run through full limbs and lengthen the number: 999999999.5 rounded to
            // units turns its integer limb into 0 and appends a new limb holding 1.
            for(int i = limb_index; carry != 0; i++) {
                if(i == count_) {
                    limbs_[count_++] = 0;
                }
                uint32_t sum = limbs_[i] + carry;
                carry = sum >= kBase ? 1 : 0;
                limbs_[i] = sum >= kBase ? sum - kBase : sum;
            }
        }
        // Restores the non-zero top limb that top needs, and makes a value rounded away entirely,
        // such as 0.25 at the units digit, count as zero.
        trim();
    }

  private:
    static constexpr uint32_t kBase = 1000000000;
    static constexpr uint32_t kPowers[10] = {1,      10,      100,      1000,      10000,
                                             100000, 1000000, 10000000, 100000000, 1000000000};
    // The largest double, below 2^1024, has 309 integer digits (35 limbs); the smallest one, 2^-1074,
    // has 1074 decimal places (120 limbs) beside at most two integer limbs. One more for a rounding carry.
    static constexpr int kMaxLimbs = 124;

    void multiply_by_power_of_two(int shift) {
        uint64_t carry = 0;
        for(int i = 0; i < count_; i++) {
            uint64_t value = (uint64_t(limbs_[i]) << shift) + carry;
            limbs_[i] = uint32_t(value % kBase);
            carry = value / kBase;
        }
        while(carry != 0) {
            limbs_[count_++] = uint32_t(carry % kBase);
            carry /= kBase;
        }
    }

    // Exact as long as the result fits the fraction limbs, which the constructor ensures.
    void divide_by_power_of_two(int shift) {
        // Long division from the highest limb down, passing each remainder to the next lower limb.
        // For 0.5 the limbs start as 0 and 1; halving 1 leaves 0 with remainder 1, and the lower
        // limb becomes 10^9 / 2 = 500000000.
        uint64_t remainder = 0;
        uint64_t mask = (uint64_t(1) << shift) - 1;
        for(int i = count_ - 1; i >= 0; i--) {
            uint64_t value = remainder * kBase + limbs_[i];
            limbs_[i] = uint32_t(value >> shift);
            remainder = value & mask;
        }
        trim();
    }

    void trim() {
        while(count_ > 0 && limbs_[count_ - 1] == 0) {
            count_--;
        }
    }

    // Least significant limb first; the lowest fraction_limbs_ entries lie after the decimal
    // point. Entries from count_ upwards hold no meaningful value, so code that raises count_ must
    // write the new limb.
    uint32_t limbs_[kMaxLimbs];
    int count_ = 0;
    int fraction_limbs_ = 0;
};

// Emits `count` digits from `position` downwards; below the expansion they are all zero.
void emit_digits(Output& out, const Decimal& decimal, int position, size_t count) {
    // Digits past the end of the expansion go out through one repeat, so a very large precision
    // needs no lookup per digit.
    while(count > 0 && position >= decimal.lowest_position()) {
        out.put(char('0' + decimal.digit(position)));
        position--;
        count--;
    }
    out.repeat('0', count);
}

size_t decimal_length(unsigned value) {
    size_t length = 1;
    while(value >= 10) {
        value /= 10;
        length++;
    }
    return length;
}

// Position of the last digit kept when `count` digits follow the one at `position`. Positions far below
// every digit of a double all mean "no rounding", which keeps the arithmetic small.
int rounding_position(int position, size_t count) {
    constexpr size_t kFar = 2000;
    // The leading digit of a double is at 308 at most, and 308 - 2000 = -1692 is still below
    // -1080, the deepest position the fraction limbs reach. round_at then returns without changing
    // anything.
    return position - int(count < kFar ? count : kFar);
}

void emit_float(Output& out, const Conversion& conversion, double value) {
    bool upper = conversion.letter == 'F' || conversion.letter == 'E' || conversion.letter == 'G';
    uint64_t bits = std::bit_cast<uint64_t>(value);
    char sign = 0;
    // The sign comes from the bit and not from a comparison with zero, so negative zero prints as
    // "-0.000000".
    if((bits >> 63) != 0) {
        sign = '-';
    } else if(conversion.plus) {
        sign = '+';
    } else if(conversion.space) {
        sign = ' ';
    }
    size_t sign_size = sign != 0 ? 1 : 0;

    // An exponent field of all ones marks infinity or NaN, which Decimal cannot represent. Zero
    // fill is passed as false, so these words are padded with spaces.
    if(((bits >> 52) & 0x7ff) == 0x7ff) {
        bool nan = (bits & ((uint64_t(1) << 52) - 1)) != 0;
        const char* text = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        emit_padded(out, conversion, &sign, sign_size, 3, false, [&] { out.put(text, 3); });
        return;
    }

    Decimal decimal(std::bit_cast<double>(bits & ~(uint64_t(1) << 63)));
    // Setting this bit turns an upper-case ASCII letter into lower case, so the style tests below
    // need one form; upper was taken from the original letter.
    char letter = conversion.letter | 0x20;
    bool exponential = letter == 'e';
    // Digits after the decimal point.
    size_t precision = conversion.precision < 0 ? 6 : size_t(conversion.precision);
    int exponent = 0;
    if(letter == 'f') {
        decimal.round_at(rounding_position(0, precision));
    } else {
        if(letter == 'g' && precision == 0) {
            precision = 1;
        }
        // Significant digits after the first one.
        size_t after_first = letter == 'g' ? precision - 1 : precision;
        if(!decimal.is_zero()) {
            // Rounding is relative to the leading digit here, whereas f rounds relative to the
            // decimal point.
            decimal.round_at(rounding_position(decimal.top(), after_first));
        }
        // Read after rounding, because a carry can move the leading digit. "%.1e" with 9.96 rounds
        // to 10, so the exponent becomes 1 and the output is "1.0e+01".
        exponent = decimal.top();
        precision = after_first;
        if(letter == 'g') {
            // With the default precision, after_first is 5: 100000 has exponent 5 and prints in
            // fixed form, 1000000 has exponent 6 and prints as "1e+06". The signed casts matter,
            // since a negative exponent compared with a size_t would become huge.
            if(exponent >= -4 && int64_t(exponent) < int64_t(after_first) + 1) {
                precision = size_t(int64_t(after_first) - exponent);
            } else {
                exponential = true;
            }
            if(!conversion.alternative) {
                // No trailing zeros after the decimal point.
                int last = exponential ? exponent - decimal.bottom() : -decimal.bottom();
                if(decimal.is_zero() || last < 0) {
                    last = 0;
                }
                if(size_t(last) < precision) {
                    precision = size_t(last);
                }
            }
        }
    }

    bool point = precision > 0 || conversion.alternative;
    size_t size = 0;
    int leading = 0; // position of the first digit printed
    unsigned exponent_magnitude = exponent < 0 ? unsigned(-exponent) : unsigned(exponent);
    size_t exponent_digits = decimal_length(exponent_magnitude);
    // The exponent is printed with at least two digits, so 5 takes the same space as 05.
    if(exponent_digits < 2) {
        exponent_digits = 2;
    }
    if(exponential) {
        leading = exponent;
        size = 1 + (point ? 1 : 0) + precision + 2 + exponent_digits;
    } else {
        // Values below 1 have a negative top but still print a units digit of 0.
        leading = decimal.top() > 0 ? decimal.top() : 0;
        size = size_t(leading) + 1 + (point ? 1 : 0) + precision;
    }

    // The size computed above must equal what this body writes, or the field would be padded
    // wrongly. Unlike for integers, the zero flag stays in force when a precision is given.
    emit_padded(out, conversion, &sign, sign_size, size, conversion.zero, [&] {
        if(exponential) {
            out.put(char('0' + decimal.digit(leading)));
            if(point) {
                out.put('.');
            }
            emit_digits(out, decimal, leading - 1, precision);
            out.put(upper ? 'E' : 'e');
            out.put(exponent < 0 ? '-' : '+');
            char digits[8];
            size_t count = 0;
            // Runs on the digit count and not until rest is 0, which supplies the leading zero of
            // a one-digit exponent.
            for(unsigned rest = exponent_magnitude; count < exponent_digits; rest /= 10) {
                digits[sizeof(digits) - 1 - count++] = char('0' + rest % 10);
            }
            out.put(digits + sizeof(digits) - count, count);
        } else {
            emit_digits(out, decimal, leading, size_t(leading) + 1);
            if(point) {
                out.put('.');
            }
            emit_digits(out, decimal, -1, precision);
        }
    });
}

template <class T> T next(Arguments& arguments) {
    // T must be a type that survives the default argument promotions; char, short and float arrive
    // as int or double. Advancing the shared list is what moves the next call on to the following
    // argument.
    return va_arg(arguments.list, T);
}

int64_t next_signed(Arguments& arguments, Length length) {
    switch(length) {
        case Length::Char:
            // The caller's value was promoted to int, so it is read as int and then narrowed:
            // "%hhd" with 300 prints 44.
            return static_cast<signed char>(next<int>(arguments));
        case Length::Short:
            return static_cast<short>(next<int>(arguments));
        case Length::Long:
            return next<long>(arguments);
        case Length::LongLong:
            return next<long long>(arguments);
        case Length::Max:
            return next<intmax_t>(arguments);
        case Length::Size:
            return next<std::make_signed_t<size_t>>(arguments);
        case Length::Ptrdiff:
            return next<ptrdiff_t>(arguments);
        case Length::None:
            break;
    }
    return next<int>(arguments);
}

uint64_t next_unsigned(Arguments& arguments, Length length) {
    switch(length) {
        case Length::Char:
            // Narrowing drops the sign-extended upper bits, so "%hhu" with -1 prints 255.
            return static_cast<unsigned char>(next<unsigned>(arguments));
        case Length::Short:
            return static_cast<unsigned short>(next<unsigned>(arguments));
        case Length::Long:
            return next<unsigned long>(arguments);
        case Length::LongLong:
            return next<unsigned long long>(arguments);
        case Length::Max:
            return next<uintmax_t>(arguments);
        case Length::Size:
            return next<size_t>(arguments);
        case Length::Ptrdiff:
            return next<std::make_unsigned_t<ptrdiff_t>>(arguments);
        case Length::None:
            break;
    }
    return next<unsigned>(arguments);
}

// Reads a run of decimal digits; false when the number exceeds INT_MAX.
bool parse_number(const char*& cursor, size_t& number) {
    number = 0;
    bool fits = true;
    while(*cursor >= '0' && *cursor <= '9') {
        number = number * 10 + size_t(*cursor - '0');
        if(number > size_t(INT_MAX)) {
            fits = false;
            number = size_t(INT_MAX) + 1;
        }
        cursor++;
    }
    return fits;
}

// Parses the conversion after "%"; false on a formatting error. `cursor` ends on the conversion letter.
bool parse_conversion(const char*& cursor, Arguments& arguments, Conversion& conversion) {
    // Flags may come in any order and may repeat. A "0" seen here is a flag, so in "%08d" the
    // width starts at the 8.
    for(;; cursor++) {
        if(*cursor == '-') {
            conversion.left = true;
        } else if(*cursor == '+') {
            conversion.plus = true;
        } else if(*cursor == ' ') {
            conversion.space = true;
        } else if(*cursor == '#') {
            conversion.alternative = true;
        } else if(*cursor == '0') {
            conversion.zero = true;
        } else {
            break;
        }
    }

    if(*cursor == '*') {
        cursor++;
        int width = next<int>(arguments);
        if(width < 0) {
            // INT_MIN has no positive int counterpart, so negating it would overflow.
            if(width == INT_MIN) {
                return false;
            }
            conversion.left = true;
            width = -width;
        }
        conversion.width = size_t(width);
    } else if(!parse_number(cursor, conversion.width)) {
        return false;
    }

    if(*cursor == '.') {
        cursor++;
        if(*cursor == '*') {
            cursor++;
            int precision = next<int>(arguments);
            conversion.precision = precision < 0 ? -1 : precision;
        } else {
            size_t precision = 0;
            if(!parse_number(cursor, precision)) {
                return false;
            }
            conversion.precision = int(precision);
        }
    }

    switch(*cursor) {
        case 'h':
            cursor++;
            conversion.length = Length::Short;
            if(*cursor == 'h') {
                cursor++;
                conversion.length = Length::Char;
            }
            break;
        case 'l':
            cursor++;
            conversion.length = Length::Long;
            if(*cursor == 'l') {
                cursor++;
                conversion.length = Length::LongLong;
            }
            break;
        case 'j':
            cursor++;
            conversion.length = Length::Max;
            break;
        case 'z':
            cursor++;
            conversion.length = Length::Size;
            break;
        case 't':
            cursor++;
            conversion.length = Length::Ptrdiff;
            break;
        default:
            break;
    }

    // The letter is not checked against the known conversions; emit_conversion handles unknown
    // ones. A zero here is the format's terminator, and the cursor stays on it.
    conversion.letter = *cursor;
    return conversion.letter != 0;
}

void emit_conversion(Output& out, Arguments& arguments, const Conversion& conversion) {
    switch(conversion.letter) {
        case 'd':
        case 'i': {
            int64_t value = next_signed(arguments, conversion.length);
            // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude
            // 2^63 does not fit in a signed value.
            uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
            emit_integer(out, conversion, magnitude, value < 0, true, 10, false);
            break;
        }
        case 'u':
            emit_integer(out, conversion, next_unsigned(arguments, conversion.length), false, false, 10,
                         false);
            break;
        case 'x':
        case 'X':
            emit_integer(out, conversion, next_unsigned(arguments, conversion.length), false, false, 16,
                         conversion.letter == 'X');
            break;
        case 'o':
            emit_integer(out, conversion, next_unsigned(arguments, conversion.length), false, false, 8,
                         false);
            break;
        case 'b':
            emit_integer(out, conversion, next_unsigned(arguments, conversion.length), false, false, 2,
                         false);
            break;
        case 'p': {
            // Pointers on the device are 32 bits wide; on a 64-bit host the low 32 bits are printed, so
            // that the text has the device's eight digits.
            auto address = uint32_t(reinterpret_cast<uintptr_t>(next<void*>(arguments)));
            // Changes a copy, because the conversion is const. Setting a precision gives leading
            // zeros and also disables the "0" flag, so a wider field is padded with spaces.
            Conversion pointer = conversion;
            pointer.precision = 8;
            pointer.alternative = false;
            emit_integer(out, pointer, address, false, false, 16, true);
            break;
        }
        case 'c': {
            char c = char(next<int>(arguments));
            // The byte is written with an explicit size of 1, so a zero character is output and
            // counted too.
            emit_padded(out, conversion, nullptr, 0, 1, false, [&] { out.put(c); });
            break;
        }
        case 's': {
            const char* text = next<const char*>(arguments);
            if(text == nullptr) {
                text = "(null)";
            }
            size_t size = 0;
            size_t limit = conversion.precision < 0 ? SIZE_MAX : size_t(conversion.precision);
            // The limit is tested before the byte is read, so "%.3s" works on a three-byte array
            // without a terminator.
            while(size < limit && text[size] != 0) {
                size++;
            }
            emit_padded(out, conversion, nullptr, 0, size, false, [&] { out.put(text, size); });
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            // The length modifier is not consulted: a float argument has already been promoted to
            // double.
            emit_float(out, conversion, next<double>(arguments));
            break;
        case '%':
            out.put('%');
            break;
        default:
            out.put(conversion.letter);
            break;
    }
}

struct BufferSink {
    char* buffer;
    size_t capacity; // bytes available for text, without the terminator
    size_t size;
};

void buffer_sink(const char* data, size_t size, void* context) {
    auto* sink = static_cast<BufferSink*>(context);
    // Cannot wrap, because size never grows past capacity. Bytes beyond the room are dropped
    // without an error, while Output goes on counting them.
    size_t room = sink->capacity - sink->size;
    size_t step = size < room ? size : room;
    if(step > 0) {
        memcpy(sink->buffer + sink->size, data, step);
        sink->size += step;
    }
}

} // namespace

int zeli_printf_format(ZeliPrintfSink sink, void* context, const char* format, va_list args) {
    if(sink == nullptr || format == nullptr) {
        return -1;
    }
    Output out(sink, context);
    Arguments arguments;
    // A va_list may be an array type that cannot be assigned, hence va_copy; it needs the matching
    // va_end below, which failures reach as well.
    va_copy(arguments.list, args);
    bool failed = false;
    for(const char* cursor = format; *cursor != 0 && !failed; cursor++) {
        if(*cursor != '%') {
            const char* end = cursor;
            // Finds the last byte of a literal run so that it goes out in one piece. In "ab%d" end
            // stops on the b, two bytes are written, and the loop's increment lands on the percent
            // sign.
            while(end[1] != 0 && end[1] != '%') {
                end++;
            }
            out.put(cursor, size_t(end - cursor) + 1);
            cursor = end;
        } else {
            cursor++;
            Conversion conversion;
            if(!parse_conversion(cursor, arguments, conversion)) {
                failed = true;
                // Leaves before the loop's increment, which would step past the terminator when
                // the format ended inside the conversion.
                break;
            }
            emit_conversion(out, arguments, conversion);
        }
        // Checked after every run or conversion, so the cast to int at the end is in range.
        failed = out.count() > uint64_t(INT_MAX);
    }
    va_end(arguments.list);
    // Runs on failure too, so that output produced before the error still reaches the sink.
    out.flush();
    if(failed) {
        return -1;
    }
    return int(out.count());
}

int zeli_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    if(buffer == nullptr && size != 0) {
        return -1;
    }
    // One byte is held back for the terminator. With a size of 4, "%d" and 12345 store "123" and
    // return 5. A size of 0 gives capacity 0, so the sink never touches the buffer, which may then
    // be null.
    BufferSink sink = {buffer, size == 0 ? 0 : size - 1, 0};
    int result = zeli_printf_format(buffer_sink, &sink, format, args);
    if(size != 0) {
        // sink.size is at most size - 1, so the terminator stays inside the buffer even after
        // truncation or an error.
        buffer[sink.size] = 0;
    }
    return result;
}

int zeli_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = zeli_vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

int zeli_sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // A capacity near SIZE_MAX turns truncation off, so nothing here limits writing to the real
    // size of the buffer.
    int result = zeli_vsnprintf(buffer, SIZE_MAX, format, args);
    va_end(args);
    return result;
}
