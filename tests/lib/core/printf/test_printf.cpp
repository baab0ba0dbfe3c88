// The formatter against the host C library, which serves as an independent reference for the standard
// conversions, and against fixed texts for what the C library does not share (%b, %p, unknown letters).

#include "core/printf.h"

#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cfloat>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The outcome of one formatting call: the returned length next to the text that reached the
// buffer. The two are kept apart because they disagree when the output is longer than the buffer
// or the call fails.
struct Result {
    int length;
    std::string text;

    // Both members must match. The compiler also derives != from this, which the random test uses.
    bool operator==(const Result&) const = default;
};

// googletest finds this by argument-dependent lookup, so a failed EXPECT_EQ shows length and text
// instead of raw bytes. It must stay in the same namespace as Result for that.
std::ostream& operator<<(std::ostream& stream, const Result& result) {
    return stream << result.length << " \"" << result.text << "\"";
}

// Has to exceed the longest output that is compared in full. A "%.1100f" of DBL_MAX takes 309
// digits, a point and 1100 more digits, about 1410 bytes. Beyond the limit only the first 4095
// bytes are compared, though the lengths still are.
constexpr size_t kBufferSize = 4096;

// Neither helper carries the format attribute: the tables hand them formats the compiler cannot see.
Result zeli_format(const char* format, ...) {
    // Left uninitialized on purpose of no value: the text is read back only through the length or
    // up to the terminator that the formatter writes.
    char buffer[kBufferSize];
    va_list args;
    va_start(args, format);
    int length = zeli_vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // A failed call gives no length, so the text kept is whatever stands before the terminator;
    // the error tests rely on this to see the output produced before the fault. The formatter must
    // therefore terminate the buffer on errors too. On success the returned length may exceed the
    // buffer, as with a width of INT_MAX, and is cut to the bytes really stored. Using the length
    // rather than strlen keeps zero bytes from "%c" in the text.
    size_t kept = length < 0 ? strlen(buffer) : std::min(size_t(length), sizeof(buffer) - 1);
    return {length, std::string(buffer, kept)};
}

Result libc_format(const char* format, ...) {
    char buffer[kBufferSize];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // After an error the C library's buffer is not relied on, so the text is empty here, unlike in
    // zeli_format.
    size_t kept = length < 0 ? 0 : std::min(size_t(length), sizeof(buffer) - 1);
    return {length, std::string(buffer, kept)};
}

using Formatter = Result (*)(const char* format, ...);

// One argument with the exact type its conversion reads.
enum class Kind {
    // No argument is passed at all, as for "%%" or an unknown conversion letter.
    None,
    Int,
    Unsigned,
    Long,
    UnsignedLong,
    LongLong,
    UnsignedLongLong,
    IntMax,
    UIntMax,
    Size,
    SignedSize,
    Ptrdiff,
    UnsignedPtrdiff,
    Double,
    String,
    Pointer,
};

// A tagged value: kind tells apply() which member to pass and to which type it is cast. The
// helpers below fill it by position, so the order of the members matters to them.
struct Arg {
    Kind kind = Kind::None;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    const char* s = nullptr;
};

Arg none() {
    return {};
}
// Stores the same 64 bits in both integer members, so one helper serves signed and unsigned kinds:
// of(Kind::Size, -1) leaves u at 2^64 - 1, the largest size_t on a 64-bit host.
Arg of(Kind kind, int64_t value) {
    return {kind, value, uint64_t(value)};
}
Arg of_int(int value) {
    return of(Kind::Int, value);
}
Arg of_unsigned(unsigned value) {
    // The value widens to int64_t without a sign, so UINT_MAX stays 4294967295 in both members.
    return of(Kind::Unsigned, value);
}
Arg of_double(double value) {
    return {Kind::Double, 0, 0, value};
}
Arg of_string(const char* value) {
    return {Kind::String, 0, 0, 0, value};
}
Arg of_pointer(uintptr_t value) {
    // The address travels in u, and apply() turns it back into a void*.
    return {Kind::Pointer, 0, value};
}

// One conversion to try, with all its arguments held as data so that tables and the random
// generator can build it and either formatter can run it.
struct Call {
    std::string format;
    // Width first, then precision, the order in which a format such as "%*.*d" consumes them. At
    // most two are supported by apply().
    std::vector<int> stars; // '*' arguments, before the value
    Arg arg;
    // When set, the C library is asked with this format and these stars instead (see RandomCalls).
    std::string reference_format;
    std::vector<int> reference_stars;
};

// Picks what the C library is asked. Without a reference format it is the same call; otherwise
// format and stars are replaced together, since the number of '*' in the one must match the
// entries in the other. The value never changes.
Call reference_of(const Call& call) {
    if(call.reference_format.empty()) {
        return call;
    }
    return {call.reference_format, call.reference_stars, call.arg};
}

std::string describe(const Call& call) {
    std::string text = "format \"" + call.format + "\"";
    for(int star : call.stars) {
        text += " star " + std::to_string(star);
    }
    char value[64] = "";
    switch(call.arg.kind) {
        case Kind::None:
            break;
        // Hexadecimal notation shows the double exactly, so a failing value can be copied back
        // into a test without rounding, and -0.0 stays distinct from 0.
        case Kind::Double:
            snprintf(value, sizeof(value), " value %a", call.arg.d);
            break;
        // The precision keeps a long text within the 64-byte buffer, and a null pointer is
        // replaced because passing it to the C library's "%s" is undefined.
        case Kind::String:
            snprintf(value, sizeof(value), " value \"%.40s\"", call.arg.s ? call.arg.s : "(nullptr)");
            break;
        // Shows both readings of the bits, as the kind alone decides which one was passed.
        default:
            snprintf(value, sizeof(value), " value %lld/%llu", (long long)call.arg.i,
                     (unsigned long long)call.arg.u);
            break;
    }
    return text + value;
}

// Turns the stored call into a real variadic call. A variadic function reads its arguments by the
// types the format names, so each kind needs its own call expression with the matching static
// type; a wrong width or class would be undefined behaviour. The stars are ints and go in front of
// the value.
Result apply(Formatter formatter, const Call& call) {
    const char* format = call.format.c_str();
    const Arg& arg = call.arg;
    // Generic over the number of stars: the pack expands to zero, one or two ints, which saves
    // writing the switch over the kinds three times.
    auto with_value = [&](auto... stars) -> Result {
        switch(arg.kind) {
            case Kind::None:
                return formatter(format, stars...);
            case Kind::Int:
                return formatter(format, stars..., int(arg.i));
            case Kind::Unsigned:
                return formatter(format, stars..., unsigned(arg.u));
            case Kind::Long:
                return formatter(format, stars..., long(arg.i));
            case Kind::UnsignedLong:
                return formatter(format, stars..., (unsigned long)arg.u);
            case Kind::LongLong:
                return formatter(format, stars..., (long long)arg.i);
            case Kind::UnsignedLongLong:
                return formatter(format, stars..., (unsigned long long)arg.u);
            case Kind::IntMax:
                return formatter(format, stars..., intmax_t(arg.i));
            case Kind::UIntMax:
                return formatter(format, stars..., uintmax_t(arg.u));
            case Kind::Size:
                return formatter(format, stars..., size_t(arg.u));
            case Kind::SignedSize:
                return formatter(format, stars..., std::make_signed_t<size_t>(arg.i));
            case Kind::Ptrdiff:
                return formatter(format, stars..., ptrdiff_t(arg.i));
            case Kind::UnsignedPtrdiff:
                return formatter(format, stars..., std::make_unsigned_t<ptrdiff_t>(arg.u));
            case Kind::Double:
                return formatter(format, stars..., arg.d);
            case Kind::String:
                return formatter(format, stars..., arg.s);
            case Kind::Pointer:
                return formatter(format, stars..., reinterpret_cast<void*>(uintptr_t(arg.u)));
        }
        // Reached only with a kind outside the enumerators; gives length 0 and an empty text.
        return {};
    };
    // The number of variadic arguments is fixed at compile time, so the run-time count has to
    // choose an instantiation here. The default branch reads two entries, hence a third star would
    // be ignored.
    switch(call.stars.size()) {
        case 0:
            return with_value();
        case 1:
            return with_value(call.stars[0]);
        default:
            return with_value(call.stars[0], call.stars[1]);
    }
}

TEST(Printf, StandardConversionsMatchTheCLibrary) {
    // 43 bytes long, so "%.9s" cuts it to "the quick" and "%50.9s" puts 41 spaces before that.
    const char* long_text = "the quick brown fox jumps over the lazy dog";
    // Each row is run through both formatters, so no expected text is written down and a row must
    // stay within what the C library defines. Some rows depend on narrowing: "%hhd" of 300 prints
    // 44, as 300 - 256 = 44. Others sit on rounding limits: "%.2f" gives 0.12 for 0.125 but 0.38
    // for 0.375, and "%g" gives 999999 for 999999.4 but 1e+06 for 999999.5.
    const std::vector<Call> calls = {
        // Signed decimal, flags, width and precision.
        {"<%d>", {}, of_int(0)},
        {"<%i>", {}, of_int(-42)},
        {"<%d>", {}, of_int(INT_MIN)},
        {"<%d>", {}, of_int(INT_MAX)},
        {"<%6d>", {}, of_int(-42)},
        {"<%-6d>", {}, of_int(-42)},
        {"<%06d>", {}, of_int(-42)},
        {"<%-06d>", {}, of_int(42)},
        {"<%+d>", {}, of_int(42)},
        {"<%+d>", {}, of_int(0)},
        {"<% d>", {}, of_int(42)},
        {"<% +d>", {}, of_int(42)},
        {"<%.5d>", {}, of_int(-42)},
        {"<%08.5d>", {}, of_int(-42)},
        {"<%.0d>", {}, of_int(0)},
        {"<%5.0d>", {}, of_int(0)},
        {"<%+.0d>", {}, of_int(0)},
        {"<%.d>", {}, of_int(7)},
        {"<%*d>", {8}, of_int(5)},
        {"<%*d>", {-8}, of_int(5)},
        {"<%.*d>", {-3}, of_int(5)},
        {"<%*.*d>", {9, 4}, of_int(-5)},
        // Unsigned conversions and the alternative form.
        {"<%u>", {}, of_unsigned(UINT_MAX)},
        {"<%+u>", {}, of_unsigned(7)},
        {"<%x>", {}, of_unsigned(0xBEEF)},
        {"<%X>", {}, of_unsigned(0xbeef)},
        {"<%#x>", {}, of_unsigned(255)},
        {"<%#X>", {}, of_unsigned(255)},
        {"<%#x>", {}, of_unsigned(0)},
        {"<%#010x>", {}, of_unsigned(255)},
        {"<%#10.4x>", {}, of_unsigned(255)},
        {"<%o>", {}, of_unsigned(8)},
        {"<%#o>", {}, of_unsigned(8)},
        {"<%#o>", {}, of_unsigned(0)},
        {"<%#.0o>", {}, of_unsigned(0)},
        {"<%#.3o>", {}, of_unsigned(8)},
        {"<%#.0x>", {}, of_unsigned(0)},
        // Length modifiers.
        {"<%hhd>", {}, of_int(300)},
        {"<%hhu>", {}, of_int(-1)},
        {"<%hd>", {}, of_int(70000)},
        {"<%hx>", {}, of_int(-1)},
        {"<%ld>", {}, of(Kind::Long, LONG_MIN)},
        {"<%lu>", {}, of(Kind::UnsignedLong, -1)},
        {"<%lld>", {}, of(Kind::LongLong, LLONG_MIN)},
        {"<%llx>", {}, of(Kind::UnsignedLongLong, -1)},
        {"<%llo>", {}, of(Kind::UnsignedLongLong, -1)},
        {"<%jd>", {}, of(Kind::IntMax, INTMAX_MIN)},
        {"<%ju>", {}, of(Kind::UIntMax, -1)},
        {"<%zu>", {}, of(Kind::Size, -1)},
        {"<%zd>", {}, of(Kind::SignedSize, -3)},
        {"<%td>", {}, of(Kind::Ptrdiff, PTRDIFF_MIN)},
        {"<%tx>", {}, of(Kind::UnsignedPtrdiff, -1)},
        // Bytes and texts.
        {"<%c>", {}, of_int('A')},
        {"<%3c>", {}, of_int('A')},
        {"<%-3c>", {}, of_int('A')},
        {"<%c>", {}, of_int(0x1A5)},
        {"<%s>", {}, of_string("")},
        {"<%s>", {}, of_string(long_text)},
        {"<%.9s>", {}, of_string(long_text)},
        {"<%.0s>", {}, of_string(long_text)},
        {"<%50.9s>", {}, of_string(long_text)},
        {"<%-12.3s>", {}, of_string(long_text)},
        {"<%05s>", {}, of_string("ab")},
        {"<%.*s>", {4}, of_string(long_text)},
        {"<%.*s>", {-1}, of_string(long_text)},
        {"<%%>", {}, none()},
        {"a%%b%%c", {}, none()},
        // Fixed notation: rounding to nearest, ties (exact halves) to even.
        {"<%f>", {}, of_double(0)},
        {"<%f>", {}, of_double(-0.0)},
        {"<%f>", {}, of_double(3.14159265358979)},
        {"<%.0f>", {}, of_double(0.5)},
        {"<%.0f>", {}, of_double(1.5)},
        {"<%.0f>", {}, of_double(2.5)},
        {"<%.0f>", {}, of_double(0.50000000000000011)},
        {"<%.2f>", {}, of_double(0.125)},
        {"<%.2f>", {}, of_double(0.375)},
        {"<%.1f>", {}, of_double(0.05)},
        {"<%.3f>", {}, of_double(9.9995)},
        {"<%.2f>", {}, of_double(99.995)},
        {"<%.0f>", {}, of_double(999.5)},
        {"<%#.0f>", {}, of_double(3)},
        {"<%.40f>", {}, of_double(0.1)},
        {"<%.60f>", {}, of_double(1e-50)},
        {"<%f>", {}, of_double(1e-300)},
        {"<%f>", {}, of_double(DBL_MAX)},
        {"<%.3f>", {}, of_double(-DBL_MAX)},
        {"<%.1074f>", {}, of_double(DBL_TRUE_MIN)},
        {"<%.1100f>", {}, of_double(DBL_MIN)},
        {"<%f>", {}, of_double(9007199254740993.0)},
        {"<%012.3f>", {}, of_double(-1.5)},
        {"<%-12.3f>", {}, of_double(-1.5)},
        {"<%+f>", {}, of_double(1.5)},
        {"<% f>", {}, of_double(1.5)},
        {"<%*.*f>", {-12, 2}, of_double(2.675)},
        {"<%lf>", {}, of_double(2.25)},
        // Exponential notation.
        {"<%e>", {}, of_double(0)},
        {"<%e>", {}, of_double(-0.0)},
        {"<%e>", {}, of_double(1)},
        {"<%E>", {}, of_double(123456.789)},
        {"<%.0e>", {}, of_double(2.5)},
        {"<%.0e>", {}, of_double(3.5)},
        {"<%#.0e>", {}, of_double(3.5)},
        {"<%.2e>", {}, of_double(9.995)},
        {"<%.2e>", {}, of_double(9.999)},
        {"<%e>", {}, of_double(1e100)},
        {"<%e>", {}, of_double(1e-100)},
        {"<%e>", {}, of_double(DBL_MAX)},
        {"<%e>", {}, of_double(DBL_MIN)},
        {"<%.20e>", {}, of_double(DBL_TRUE_MIN)},
        {"<%.780e>", {}, of_double(DBL_TRUE_MIN)},
        {"<%+015.4e>", {}, of_double(-6.02214076e23)},
        {"<%-15.1E>", {}, of_double(6.02214076e-23)},
        // General notation: the choice of style and the removal of trailing zeros.
        {"<%g>", {}, of_double(0)},
        {"<%g>", {}, of_double(-0.0)},
        {"<%#g>", {}, of_double(0)},
        {"<%g>", {}, of_double(100000)},
        {"<%g>", {}, of_double(1000000)},
        {"<%g>", {}, of_double(999999.5)},
        {"<%g>", {}, of_double(999999.4)},
        {"<%g>", {}, of_double(0.0001)},
        {"<%g>", {}, of_double(0.00001)},
        {"<%g>", {}, of_double(0.000099999996)},
        {"<%g>", {}, of_double(1.5)},
        {"<%#g>", {}, of_double(1.5)},
        {"<%G>", {}, of_double(1e-10)},
        {"<%.0g>", {}, of_double(25)},
        {"<%.1g>", {}, of_double(0.95)},
        {"<%.2g>", {}, of_double(99.5)},
        {"<%.17g>", {}, of_double(0.1)},
        {"<%.30g>", {}, of_double(0.1)},
        {"<%#.3g>", {}, of_double(1)},
        {"<%#.3g>", {}, of_double(1e10)},
        {"<%g>", {}, of_double(DBL_MAX)},
        {"<%g>", {}, of_double(DBL_TRUE_MIN)},
        {"<%010g>", {}, of_double(-1.25)},
        {"<%-10g>", {}, of_double(1e-7)},
        // Infinities and NaNs: no zero padding, sign from the sign bit.
        {"<%f>", {}, of_double(INFINITY)},
        {"<%F>", {}, of_double(-INFINITY)},
        {"<%e>", {}, of_double(NAN)},
        {"<%E>", {}, of_double(-NAN)},
        {"<%g>", {}, of_double(-INFINITY)},
        {"<%G>", {}, of_double(NAN)},
        {"<%+f>", {}, of_double(INFINITY)},
        {"<% f>", {}, of_double(INFINITY)},
        {"<%08f>", {}, of_double(-INFINITY)},
        {"<%-8.3e>", {}, of_double(NAN)},
    };
    for(const Call& call : calls) {
        EXPECT_EQ(apply(zeli_format, call), apply(libc_format, call)) << describe(call);
    }
}

// A call with its exact output. The text is measured with strlen, so an expected output that
// contains a zero byte cannot be written here.
struct Expected {
    Call call;
    const char* text;
};

TEST(Printf, ConversionsWithFixedTexts) {
    // For "%#.3g" the style depends on the exponent after rounding. 999.5 rounds to 1.00e+03,
    // whose exponent 3 is not below the precision 3, so the exponential style applies.
    // -0.000099996 rounds up to 1.00e-04, whose exponent -4 is still allowed for fixed notation,
    // with 3 - 1 + 4 = 6 decimals. In the rows for unknown letters, a following "%d" that still
    // prints 5 proves that the letter consumed no argument. In "%08.2b" the precision switches off
    // the zero padding, leaving spaces.
    const std::vector<Expected> cases = {
        // Behaviour other modules rely on.
        {{"%5s", {}, of_string("ab")}, "   ab"},
        {{"%-5s", {}, of_string("ab")}, "ab   "},
        {{"%04x", {}, of_unsigned(26)}, "001a"},
        {{"%zu", {}, of(Kind::Size, 7)}, "7"},
        {{"%.3f", {}, of_double(1.5)}, "1.500"},
        // The C rule for "%#g" when rounding carries into the exponential style (where glibc differs).
        {{"%#.3g", {}, of_double(999.5)}, "1.00e+03"},
        {{"%#g", {}, of_double(999999.5)}, "1.00000e+06"},
        {{"%#.3G", {}, of_double(-0.000099996)}, "-0.000100"},
        // Base 2.
        {{"%b", {}, of_unsigned(0)}, "0"},
        {{"%b", {}, of_unsigned(10)}, "1010"},
        {{"%#b", {}, of_unsigned(10)}, "0b1010"},
        {{"%#b", {}, of_unsigned(0)}, "0"},
        {{"%08b", {}, of_unsigned(5)}, "00000101"},
        {{"%#010b", {}, of_unsigned(5)}, "0b00000101"},
        {{"%-6b|", {}, of_unsigned(5)}, "101   |"},
        {{"%.6b", {}, of_unsigned(5)}, "000101"},
        {{"%08.2b", {}, of_unsigned(5)}, "     101"},
        {{"%.0b", {}, of_unsigned(0)}, ""},
        {{"%hhb", {}, of_int(-1)}, "11111111"},
        {{"%llb", {}, of(Kind::UnsignedLongLong, -1)},
         "1111111111111111111111111111111111111111111111111111111111111111"},
        // Pointers: eight upper-case digits of the low 32 bits.
        {{"%p", {}, of_pointer(0)}, "00000000"},
        {{"%p", {}, of_pointer(0xabc)}, "00000ABC"},
        {{"%p", {}, of_pointer(0xdeadbeef)}, "DEADBEEF"},
        {{"%p", {}, of_pointer(uintptr_t(0x12345678abcdef01ull))}, "ABCDEF01"},
        {{"%12p|", {}, of_pointer(0xabc)}, "    00000ABC|"},
        {{"%-12p|", {}, of_pointer(0xabc)}, "00000ABC    |"},
        {{"%#p", {}, of_pointer(0xabc)}, "00000ABC"},
        // Unknown conversion characters are copied on their own and take no argument.
        {{"%y", {}, none()}, "y"},
        {{"[%5y]", {}, none()}, "[y]"},
        {{"%y%d", {}, of_int(5)}, "y5"},
        {{"%n%d", {}, of_int(5)}, "n5"},
        {{"%a", {}, none()}, "a"},
        {{"%Lf", {}, none()}, "Lf"},
        {{"%lly", {}, none()}, "y"},
        {{"%!", {}, none()}, "!"},
        // A null text.
        {{"%s", {}, of_string(nullptr)}, "(null)"},
        {{"%.3s", {}, of_string(nullptr)}, "(nu"},
        // Ordinary bytes pass untouched, also those above 0x7f.
        {{"\xc3\xa9t\xc3\xa9 \t\r\n", {}, none()}, "\xc3\xa9t\xc3\xa9 \t\r\n"},
    };
    for(const Expected& expected : cases) {
        Result result = apply(zeli_format, expected.call);
        // Comparing a whole Result also checks the returned length, which has to equal the length
        // of the text.
        EXPECT_EQ(result, (Result{int(strlen(expected.text)), expected.text})) << describe(expected.call);
    }
}

TEST(Printf, PercentCIsOneByteEvenZero) {
    char buffer[8];
    memset(buffer, 'X', sizeof(buffer));
    EXPECT_EQ(zeli_snprintf(buffer, sizeof(buffer), "a%cb", 0), 3);
    // Compared as raw bytes because string comparison would stop at the zero that "%c" stored.
    // That zero counts towards the length of 3, the terminator follows at index 3, and the four
    // bytes after it are untouched.
    EXPECT_EQ(0, memcmp(buffer, "a\0b\0XXXX", 8));
}

// Calls both functions directly instead of through apply(), since here the buffer size itself
// varies and bytes outside the output matter.
TEST(Printf, SnprintfTruncatesLikeTheCLibrary) {
    struct Case {
        const char* format;
        Arg arg;
    };
    const std::vector<Case> cases = {
        {"hello %d", of_int(42)},
        {"%30d|", of_int(-7)},
        {"%.10f", of_double(3.25)},
        {"%s and more", of_string("a text")},
    };
    // Chosen around the exact fit. "hello 42" has 8 characters: size 8 loses the last one to the
    // terminator, 9 just fits, 10 leaves a byte over. "%30d|" makes 31 characters, so 31, 32 and
    // 33 do the same for it.
    const size_t sizes[] = {1, 2, 5, 8, 9, 10, 31, 32, 33};
    for(const Case& test : cases) {
        for(size_t size : sizes) {
            // Longer than the largest size tried, so that a write past `size` hits a filler byte
            // and shows up in the comparison.
            char ours[40];
            char theirs[40];
            memset(ours, 'X', sizeof(ours));
            memset(theirs, 'X', sizeof(theirs));
            int our_result = 0;
            int their_result = 0;
            // Covers just the kinds used in the table above; anything that is neither Int nor
            // Double is passed as a text.
            switch(test.arg.kind) {
                case Kind::Int:
                    our_result = zeli_snprintf(ours, size, test.format, int(test.arg.i));
                    their_result = snprintf(theirs, size, test.format, int(test.arg.i));
                    break;
                case Kind::Double:
                    our_result = zeli_snprintf(ours, size, test.format, test.arg.d);
                    their_result = snprintf(theirs, size, test.format, test.arg.d);
                    break;
                default:
                    our_result = zeli_snprintf(ours, size, test.format, test.arg.s);
                    their_result = snprintf(theirs, size, test.format, test.arg.s);
                    break;
            }
            EXPECT_EQ(our_result, their_result) << test.format << " size " << size;
            // Same bytes written, same bytes left alone beyond `size`.
            EXPECT_EQ(std::string(ours, sizeof(ours)), std::string(theirs, sizeof(theirs)))
                << test.format << " size " << size;
        }
    }
}

// States the truncation rules with fixed texts, independent of the C library: the result is the
// untruncated length 8 for each size, and the terminator always fits within the size.
TEST(Printf, SnprintfKeepsWithinSizeAndReturnsTheFullLength) {
    struct Case {
        size_t size;
        const char* kept;
    };
    const std::vector<Case> cases = {
        {1, ""}, {2, "h"}, {8, "hello 4"}, {9, "hello 42"}, {10, "hello 42"},
    };
    for(const Case& test : cases) {
        char buffer[16];
        memset(buffer, 'X', sizeof(buffer));
        EXPECT_EQ(zeli_snprintf(buffer, test.size, "hello %d", 42), 8) << "size " << test.size;
        EXPECT_STREQ(buffer, test.kept) << "size " << test.size;
        // The kept characters plus the terminator. All bytes from there to the end of the buffer
        // must still hold the filler, even those inside `size`.
        size_t written = strlen(test.kept) + 1;
        EXPECT_EQ(std::string(buffer + written, sizeof(buffer) - written),
                  std::string(sizeof(buffer) - written, 'X'))
            << "size " << test.size;
    }
}

TEST(Printf, SizeZeroWritesNothing) {
    char buffer[4] = {'X', 'X', 'X', 'X'};
    // With size 0 not even a terminator may be stored, yet the length of "value=12345" is still
    // counted.
    EXPECT_EQ(zeli_snprintf(buffer, 0, "%s=%d", "value", 12345), 11);
    EXPECT_EQ(std::string(buffer, 4), "XXXX");
    // A null buffer is accepted when the size is 0, which lets a caller measure the output first;
    // "2.000" has 5 characters.
    EXPECT_EQ(zeli_snprintf(nullptr, 0, "%.3f", 2.0), 5);
}

TEST(Printf, SprintfWritesTheWholeText) {
    char buffer[64];
    memset(buffer, 'X', sizeof(buffer));
    EXPECT_EQ(zeli_sprintf(buffer, "%s-%05d-%.2e", "tag", -42, 12345.678), 18);
    EXPECT_STREQ(buffer, "tag--0042-1.23e+04");
    // The text fills indices 0 to 17 and the terminator index 18, so index 19 is the first byte
    // that must be left alone.
    EXPECT_EQ(buffer[19], 'X');
}

TEST(Printf, FormattingErrorsAreNegative) {
    struct Case {
        const char* format;
        const char* kept; // what the buffer holds afterwards
    };
    // Two ways to fail: a format that ends inside a conversion, and a width or precision above
    // INT_MAX. 2147483648 is INT_MAX + 1, and the long row of nines would overflow a wider integer
    // as well, so parsing has to notice the overflow while it reads digits.
    const std::vector<Case> cases = {
        {"abc%", "abc"},
        {"abc%-5", "abc"},
        {"%d%.3l", "1"},
        {"%d%5.", "1"},
        {"%2147483648d", ""},
        {"%.2147483648f", ""},
        {"%99999999999999999999999d", ""},
    };
    for(const Case& test : cases) {
        // The same two arguments serve each row: 1 feeds a leading "%d" and 2.0 is there for a
        // floating conversion. Surplus variadic arguments are ignored.
        Result result = zeli_format(test.format, 1, 2.0);
        EXPECT_LT(result.length, 0) << test.format;
        // Output completed before the faulty conversion stays in the buffer; the faulty conversion
        // itself adds nothing.
        EXPECT_EQ(result.text, test.kept) << test.format;
    }
    // A width of INT_MIN has no absolute value that fits.
    EXPECT_LT(zeli_format("%*d", INT_MIN, 1).length, 0);
    // The largest width still works...
    EXPECT_EQ(zeli_format("%2147483647d", 1).length, INT_MAX);
    // ...but one byte more than INT_MAX in total does not.
    EXPECT_LT(zeli_format("%2147483647d%d", 1, 2).length, 0);
    // A null format is reported like any other error. zeli_format still measures the buffer
    // afterwards, so the formatter has to terminate it in this case too.
    EXPECT_LT(zeli_format(nullptr).length, 0);
}

// What a sink has received: the pieces joined in order, how many there were, and whether one of
// them was empty.
struct Collected {
    std::string text;
    int calls = 0;
    bool empty_call = false;
};

// The sink under test. Its context is the Collected passed to format_to_sink(). The data is
// appended by size, as a piece need not end with a zero.
void collect(const char* data, size_t size, void* context) {
    auto* collected = static_cast<Collected*>(context);
    collected->text.append(data, size);
    collected->calls++;
    // Sticky, so one empty piece among many is still seen at the end.
    collected->empty_call = collected->empty_call || size == 0;
}

// The engine takes a va_list; this wrapper provides one from ordinary arguments and passes
// `collected` through as the sink's context.
int format_to_sink(ZeliPrintfSink sink, Collected* collected, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = zeli_printf_format(sink, collected, format, args);
    va_end(args);
    return result;
}

TEST(Printf, EngineStreamsTheWholeOutputToTheSink) {
    // With 300 characters here, 200 for the padded number and 52 for the fraction, the whole
    // output comes to 562 bytes.
    const std::string text(300, 'q');
    Collected collected;
    int result = format_to_sink(collect, &collected, "[%s|%-200d|%.50f|%#b]", text.c_str(), -1, 1.0 / 3, 6u);
    char expected[1024];
    snprintf(expected, sizeof(expected), "[%s|%-200d|%.50f|", text.c_str(), -1, 1.0 / 3);
    // The C library builds all but the last conversion, since "%b" is not among those the tests
    // compare with it; 6 in base 2 is appended by hand.
    std::string whole = std::string(expected) + "0b110]";
    EXPECT_EQ(result, int(whole.size()));
    EXPECT_EQ(collected.text, whole);
    EXPECT_GT(collected.calls, 1); // more output than the engine holds at once
    EXPECT_FALSE(collected.empty_call);

    Collected nothing;
    // An empty format succeeds with length 0 and must not call the sink, not even with an empty
    // piece.
    EXPECT_EQ(format_to_sink(collect, &nothing, ""), 0);
    EXPECT_EQ(nothing.calls, 0);

    Collected partial;
    // Text in front of an incomplete conversion is delivered although the call fails, so a sink
    // cannot assume that what it got belongs to a successful call.
    EXPECT_LT(format_to_sink(collect, &partial, "%d and %", 7), 0);
    EXPECT_EQ(partial.text, "7 and ");

    // A missing sink is an error result, even though there is output to deliver.
    EXPECT_LT(format_to_sink(nullptr, nullptr, "x"), 0);
}

// Random conversions of every standard kind, with random flags, widths, precisions and length
// modifiers, each compared with the C library. The seed is fixed so that a failure repeats.
class RandomCalls {
  public:
    explicit RandomCalls(uint64_t seed) : random_(seed) {}

    // Builds one call piece by piece: letter, flags, width, precision, then a length modifier and
    // value that fit the letter. Every random decision draws from the same generator, so adding or
    // removing a draw changes all later calls for the same seed.
    Call next() {
        static const char kConversions[] = "diuxXocseEfFgG%";
        // The subtraction leaves out the terminating zero of the array, which would otherwise be
        // drawn as a letter.
        char letter = kConversions[below(sizeof(kConversions) - 1)];
        Call call;
        std::string before = prefix();
        std::string after = suffix();
        // "%%" is produced plain, without flags, width or argument.
        if(letter == '%') {
            call.format = before + "%%" + after;
            return call;
        }
        std::string flags;
        static const char kFlags[] = "-+ #0";
        for(size_t flag = 0; flag < 5; flag++) {
            // Each flag is drawn on its own, so combinations such as '-' with '0' or '+' with
            // space appear, where one flag overrides the other.
            if(chance(30)) {
                flags += kFlags[flag];
            }
        }
        if(chance(15)) {
            flags += kFlags[below(5)]; // a repeated or reordered flag
        }
        std::string width;
        int width_kind = int(below(10));
        // Four in ten calls get a literal width, two a star and four none. The literal starts at 1
        // because a leading 0 would be read as a flag.
        if(width_kind < 4) {
            width = std::to_string(1 + below(30));
        } else if(width_kind < 6) {
            width = "*";
            // From -30 to 30; a negative width argument means left alignment with the absolute
            // value. It has to be stored before the precision star.
            call.stars.push_back(int(below(61)) - 30);
        }
        std::string precision;
        // Follows the effective precision for the '#' handling further down; -1 stands for none
        // given.
        int precision_value = -1;
        int precision_kind = int(below(20));
        bool floating = strchr("eEfFgG", letter) != nullptr;
        if(precision_kind < 2) {
            // A lone point means precision 0, not the default.
            precision = ".";
            precision_value = 0;
        } else if(precision_kind < 9) {
            // Rarely, a floating conversion gets up to 1100 digits, more than the 1074 decimals
            // that the smallest denormal needs to be exact. Integers and texts stay at 40 or
            // below.
            size_t limit = floating && chance(3) ? 1100 : 40;
            precision_value = int(below(limit + 1));
            precision = '.' + std::to_string(precision_value);
        } else if(precision_kind < 12) {
            precision = ".*";
            int star = int(below(50)) - 8;
            call.stars.push_back(star);
            // A negative precision argument counts as if no precision were given.
            precision_value = star < 0 ? -1 : star;
        }

        std::string length;
        if(letter == 'c') {
            // A zero byte is included now and then, since it must be output and counted like any
            // other byte.
            call.arg = of_int(chance(3) ? 0 : int(1 + below(255)));
        } else if(letter == 's') {
            static const char* const kTexts[] = {"", "x", "abc", "hello world",
                                                 "0123456789abcdefghijklmnopq"};
            call.arg = of_string(kTexts[below(5)]);
        } else if(floating) {
            // An "l" has no effect on floating conversions, so the argument stays a double.
            length = chance(20) ? "l" : "";
            call.arg = of_double(any_double());
        } else {
            bool is_signed = letter == 'd' || letter == 'i';
            // The three tables run in parallel: one index picks the modifier and the argument kind
            // for it. A new modifier needs an entry in each and a larger limit in the draw below.
            // "hh" and "h" pair with int and unsigned because variadic arguments are promoted to
            // at least that width.
            static const char* const kLengths[] = {"", "hh", "h", "l", "ll", "j", "z", "t"};
            static const Kind kSigned[] = {Kind::Int,      Kind::Int,    Kind::Int,        Kind::Long,
                                           Kind::LongLong, Kind::IntMax, Kind::SignedSize, Kind::Ptrdiff};
            static const Kind kUnsigned[] = {Kind::Unsigned,     Kind::Unsigned,         Kind::Unsigned,
                                             Kind::UnsignedLong, Kind::UnsignedLongLong, Kind::UIntMax,
                                             Kind::Size,         Kind::UnsignedPtrdiff};
            size_t index = below(8);
            length = kLengths[index];
            Kind kind = is_signed ? kSigned[index] : kUnsigned[index];
            // Passing through int64_t keeps all 64 bits, as of() converts them back for the
            // unsigned kinds.
            call.arg = of(kind, int64_t(any_integer(kind)));
        }
        call.format = before + "%" + flags + width + precision + length + letter + after;

        if((letter == 'g' || letter == 'G') && flags.find('#') != std::string::npos) {
            // The C library (glibc 2.36) drops the zeros of "%#g" when rounding carries the value into the
            // exponential style: "%#.3g" of 999.5 gives "1.e+03", not "1.00e+03". Such calls are checked
            // against the style that the C rule for g selects, which the library prints correctly.
            int significant = precision_value < 0 ? 6 : (precision_value == 0 ? 1 : precision_value);
            int exponent = 0;
            // Zero, infinities and NaNs keep exponent 0 and so get the fixed style, which prints
            // them as g would: "%#g" of 0 becomes five decimals, "0.00000".
            if(std::isfinite(call.arg.d) && call.arg.d != 0) {
                char text[1200];
                // Lets the C library do the rounding and reads the exponent from its output, so a
                // carry is included: "%.2e" of 999.5 prints "1.00e+03" and yields 3, where the
                // unrounded value has exponent 2.
                snprintf(text, sizeof(text), "%.*e", significant - 1, call.arg.d);
                exponent = atoi(strchr(text, 'e') + 1);
            }
            bool exponential = !(significant > exponent && exponent >= -4);
            // Converts significant digits into digits after the point. For 999.5 with 3
            // significant digits the style is exponential with 2 decimals; for 1.5 with 6 the
            // exponent is 0 and the fixed style needs 5, "1.50000".
            int digits = exponential ? significant - 1 : significant - 1 - exponent;
            char style = exponential ? 'e' : 'f';
            if(letter == 'G') {
                style = exponential ? 'E' : 'F';
            }
            // The flags still contain '#', which keeps the point when no decimals remain, as in
            // "100.". The computed precision is written as a number in place of the original one.
            call.reference_format =
                before + "%" + flags + width + "." + std::to_string(digits) + length + style + after;
            call.reference_stars = call.stars;
            // The star of the precision no longer has a place in the reference format. It was
            // stored last, so removing the last entry leaves a width star intact.
            if(precision == ".*") {
                call.reference_stars.pop_back();
            }
        }
        return call;
    }

  private:
    // Uniform over 0 to limit - 1. The limit must be at least 1, as 0 would wrap around to the
    // full range.
    uint64_t below(uint64_t limit) {
        return std::uniform_int_distribution<uint64_t>(0, limit - 1)(random_);
    }

    bool chance(int percent) {
        return below(100) < uint64_t(percent);
    }

    // Literal text in front of the conversion in half of the calls, so that conversions are tried
    // both at the very start and after ordinary bytes.
    std::string prefix() {
        return chance(50) ? "" : std::string("<") + char('a' + below(26));
    }

    std::string suffix() {
        return chance(50) ? "" : ">";
    }

    // Values of the argument's own width, spread over small numbers, the extremes and random bits.
    uint64_t any_integer(Kind kind) {
        uint64_t value = 0;
        switch(below(4)) {
            case 0:
                // From -300 to 300, which goes past the limits of a char in both directions and so
                // exercises the narrowing of "%hhd" and "%hhu".
                value = uint64_t(int64_t(below(601)) - 300);
                break;
            case 1:
                value = random_();
                break;
            case 2: {
                static const uint64_t kExtremes[] = {
                    0,      1,      ~uint64_t(0), 0x7f,       0x80,      0xff,
                    0x7fff, 0x8000, 0x7fffffff,   0x80000000, INT64_MAX, uint64_t(INT64_MIN)};
                value = kExtremes[below(sizeof(kExtremes) / sizeof(kExtremes[0]))];
                break;
            }
            default:
                // A shift by 0 to 63 bits spreads the values over all magnitudes; plain random
                // bits would nearly always give numbers of close to full length.
                value = random_() >> below(64);
                break;
        }
        // Reduced to 32 bits and extended again, with the sign for int and with zeros for
        // unsigned, so that the stored value, and with it describe(), matches what apply() passes.
        if(kind == Kind::Int) {
            return uint64_t(int64_t(int(value)));
        }
        if(kind == Kind::Unsigned) {
            return unsigned(value);
        }
        return value;
    }

    double any_double() {
        switch(below(6)) {
            case 0: {
                // Any bit pattern: every exponent, denormals, infinities and NaNs of both signs.
                uint64_t bits = random_();
                double value;
                // Copying the bytes reinterprets them without breaking the aliasing rules.
                memcpy(&value, &bits, sizeof(value));
                return value;
            }
            case 1:
                // Short binary fractions: exact halves at many rounding positions.
                return double(int64_t(below(2000001)) - 1000000) / double(uint64_t(1) << below(20));
            case 2: {
                // Near a decimal tie: k.5 units of a random decimal place.
                double scale = std::pow(10.0, double(int(below(30)) - 15));
                // For example 12.5 * 10^-3 = 0.0125, which lies next to a tie at three decimals.
                // The product is rounded to a double, so it usually falls slightly to one side,
                // and only exact arithmetic picks the right neighbour.
                return (double(below(100000)) + 0.5) * scale;
            }
            case 3:
                // Powers of ten from 1e-308 to 1e308, where the number of digits and the exponent
                // step.
                return std::pow(10.0, double(int(below(617)) - 308)) * (chance(50) ? 1 : -1);
            case 4: {
                static const double kSpecial[] = {0.0,  -0.0, DBL_MAX,  DBL_MIN,  DBL_TRUE_MIN,
                                                  1.0,  0.1,  999999.5, 9.5,      0.00001,
                                                  1e15, 1e16, 1e17,     INFINITY, NAN};
                return kSpecial[below(sizeof(kSpecial) / sizeof(kSpecial[0]))];
            }
            default:
                return std::uniform_real_distribution<double>(-1e6, 1e6)(random_);
        }
    }

    std::mt19937_64 random_;
};

TEST(Printf, RandomConversionsMatchTheCLibrary) {
    RandomCalls calls(0x5eed2024);
    int mismatches = 0;
    for(int i = 0; i < 200000; i++) {
        Call call = calls.next();
        Result ours = apply(zeli_format, call);
        // For most calls reference_of() returns the same call, so both sides see identical input.
        Result theirs = apply(libc_format, reference_of(call));
        if(ours != theirs) {
            mismatches++;
            // Only the first 20 mismatches are described, to keep the log readable when something
            // basic breaks; all of them are counted for the final check.
            if(mismatches <= 20) {
                ADD_FAILURE() << describe(call) << ": " << ours << " instead of " << theirs;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
