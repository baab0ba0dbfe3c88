#pragma once
// The firmware's one printf-style formatter. ZeliString, the log and the buffer functions below all
// format through zeli_printf_format, which hands its output to a sink in pieces, so that no caller needs
// an intermediate buffer. The formatter allocates nothing and uses only the C/C++ standard headers.
//
// A conversion is "%", then flags, width, precision, length modifier and the conversion character:
//   flags      "-" left-justify, "+" always sign, " " space before positive numbers, "#" alternative
//              form ("0x"/"0X"/"0b" before non-zero hexadecimal/binary values, a leading "0" for octal,
//              always a decimal point for floating point and no trailing-zero removal for g/G), "0" pad
//              with zeros (numbers only; ignored with "-", and on integers ignored when a precision is
//              given; infinities and NaNs are always padded with spaces)
//   width      digits or "*" (an int argument; a negative one means "-" and its absolute value)
//   precision  "." then digits or "*" (an int argument; a negative one counts as absent); a lone "."
//              is precision 0. Integers: minimum number of digits (precision 0 prints nothing for 0).
//              s: at most that many bytes are read and printed. f F e E: digits after the decimal
//              point; g G: significant digits; both 6 by default.
//   length     hh h l ll j z t (integers); l is accepted and ignored on c, s and floating point.
//              Wide characters/strings and long double (L) are not supported.
//   conversion d i (signed decimal), u (unsigned decimal), x X (hexadecimal), o (octal), b (binary),
//              c (one byte), s (terminated text), p (pointer: 8 upper-case hexadecimal digits,
//              zero-padded), f F e E g G (floating point, correctly rounded to nearest with ties to
//              even, "inf"/"nan" or "INF"/"NAN"), % (a percent sign).
// Any other conversion character is copied to the output on its own (flags, width and precision are
// dropped) and consumes no argument: "%y" gives "y", "%Lf" gives "Lf".
// A null pointer given to %s prints "(null)", cut to the precision like any other text.
//
// A formatting error gives a negative result: the format ends inside a conversion ("%", "%-5"), a
// width or precision above INT_MAX, or a total output longer than INT_MAX bytes. Output already handed
// to the sink stays delivered; the buffer functions still terminate what they wrote.
//
// Compile-time checks: zeli_snprintf, zeli_vsnprintf and zeli_sprintf carry the printf format
// attribute, so -Wformat checks their callers' formats and arguments against the standard printf rules.
// GCC 12 knows %b; older compilers and clang 14 reject it and any other character that is not a
// standard conversion (warnings are errors here). Nothing in the firmware needs %b; code that does, or
// that wants the copy-through of unknown characters, formats through zeli_printf_format, which carries
// no attribute (nor do the ZeliString and log functions built on it, which pass a caller's format on).
//
// Stack use: floating-point conversions hold the exact decimal expansion of the value (about 500 bytes)
// while they print it.

#include <stdarg.h>
#include <stddef.h>

#if defined(__GNUC__) || defined(__clang__)
#define ZELI_PRINTF_CHECKED(format_index, first_argument)                                                    \
    __attribute__((format(printf, format_index, first_argument)))
#else
#define ZELI_PRINTF_CHECKED(format_index, first_argument)
#endif

// Receives `size` bytes of output (not terminated, valid only during the call). Called in output order,
// never with zero bytes.
typedef void (*ZeliPrintfSink)(const char* data, size_t size, void* context);

// Formats `format` with `args` into `sink`. Returns the number of bytes produced, negative on a
// formatting error. A null sink or format is a formatting error. As with vprintf, `args` is
// indeterminate afterwards: va_copy it first to format the same arguments twice.
int zeli_printf_format(ZeliPrintfSink sink, void* context, const char* format, va_list args);

// Writes at most `size` bytes including the terminator into `buffer` and terminates the output whenever
// `size` is not zero (a `buffer` of null is allowed with a `size` of zero). Returns the length the whole
// output would have had, negative on a formatting error.
int zeli_vsnprintf(char* buffer, size_t size, const char* format, va_list args) ZELI_PRINTF_CHECKED(3, 0);
int zeli_snprintf(char* buffer, size_t size, const char* format, ...) ZELI_PRINTF_CHECKED(3, 4);

// Unbounded: the buffer must hold the whole output and its terminator. Returns the output length.
int zeli_sprintf(char* buffer, const char* format, ...) ZELI_PRINTF_CHECKED(2, 3);
