// Differential fuzzing of the formatter: the input is read as a list of conversions (letter, flags,
// width, precision, length modifier, value bits), each formatted by the formatter and, for the standard
// conversions, by the host C library; any difference, or a truncated output that is not a prefix of the
// whole one, stops the run.
//
// Built by a clang configuration (target fuzz_printf); to fuzz, give it a scratch folder first, where
// new inputs go, then the seeds: fuzz_printf /tmp/printf_corpus fuzz/core/printf/corpus

#include "core/printf.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cstddef>
#include <string>

namespace {

constexpr size_t kRecordSize = 13;
constexpr char kLetters[] = "diuxXocseEfFgGbpy%";
const char* const kLengths[] = {"", "hh", "h", "l", "ll", "j", "z", "t"};
const char* const kTexts[] = {"", "x", "abc", "hello world", "0123456789abcdefghijklmnopq"};

struct Formatted {
    int length;
    std::string text;
};

template <class... Args> Formatted ours(size_t size, const char* format, Args... args) {
    static char buffer[4096];
    memset(buffer, 0x5a, sizeof(buffer));
    int length = zeli_snprintf(buffer, size, format, args..., 0); // a spare argument is ignored
    if(size != 0 && memchr(buffer, 0, size) == nullptr) {
        __builtin_trap(); // not terminated within `size`
    }
    if(size < sizeof(buffer) && buffer[size] != 0x5a) {
        __builtin_trap(); // wrote beyond `size`
    }
    return {length, std::string(buffer, length < 0 ? 0 : std::min(size_t(length), size == 0 ? 0 : size - 1))};
}

template <class... Args> Formatted theirs(const char* format, Args... args) {
    static char buffer[4096];
    int length = snprintf(buffer, sizeof(buffer), format, args..., 0);
    return {length, std::string(buffer, length < 0 ? 0 : std::min(size_t(length), sizeof(buffer) - 1))};
}

template <class... Args> void check(bool compare, size_t small, const char* format, Args... args) {
    Formatted whole = ours(4096, format, args...);
    Formatted cut = ours(small, format, args...);
    if(cut.length != whole.length || whole.text.compare(0, cut.text.size(), cut.text) != 0) {
        __builtin_trap();
    }
    if(compare) {
        Formatted reference = theirs(format, args...);
        if(reference.length != whole.length || reference.text != whole.text) {
            fprintf(stderr, "format \"%s\": %d \"%s\" instead of %d \"%s\"\n", format, whole.length,
                    whole.text.c_str(), reference.length, reference.text.c_str());
            __builtin_trap();
        }
    }
}

template <class... Stars> void run(const uint8_t* record, Stars... stars) {
    char letter = kLetters[record[0] % (sizeof(kLetters) - 1)];
    std::string format = "%";
    static const char kFlags[] = "-+ #0";
    for(int flag = 0; flag < 5; flag++) {
        if(record[1] & (1 << flag)) {
            format += kFlags[flag];
        }
    }
    if((record[2] & 0xc0) == 0x40) {
        format += std::to_string(record[2] & 0x3f);
    } else if((record[2] & 0xc0) == 0x80) {
        format += '*';
    }
    if((record[3] & 0xc0) == 0x40) {
        format += '.' + std::to_string(record[3] & 0x3f);
    } else if((record[3] & 0xc0) == 0x80) {
        format += ".*";
    }
    uint64_t bits = 0;
    memcpy(&bits, record + 5, sizeof(bits));
    size_t small = record[4] >> 3;

    bool floating = strchr("eEfFgG", letter) != nullptr;
    bool integer = strchr("diuxXob", letter) != nullptr;
    if(integer) {
        format += kLengths[record[4] & 7];
    }
    format += letter;
    // glibc 2.36 misprints "%#g" when rounding carries into the exponential style, so that one is not
    // compared; %b, %p and unknown letters are ours alone.
    bool compare = strchr("bpy", letter) == nullptr &&
                   !((letter == 'g' || letter == 'G') && format.find('#') != std::string::npos);
    const char* text = format.c_str();
    if(floating) {
        double value;
        memcpy(&value, &bits, sizeof(value));
        check(compare, small, text, stars..., value);
    } else if(letter == 's') {
        check(compare, small, text, stars..., kTexts[bits % 5]);
    } else if(letter == 'c') {
        check(compare, small, text, stars..., int(bits & 0xff));
    } else if(letter == 'p') {
        check(compare, small, text, stars..., reinterpret_cast<void*>(uintptr_t(bits)));
    } else if(letter == 'y' || letter == '%') {
        // No value; '%' with flags or width is not standard C, so only the bare "%%" is compared.
        check(compare && format == "%%", small, text, stars...);
    } else {
        switch(record[4] & 7) {
            case 3:
                check(compare, small, text, stars..., long(bits));
                break;
            case 4:
            case 5:
            case 6:
            case 7:
                check(compare, small, text, stars..., (long long)bits);
                break;
            default:
                check(compare, small, text, stars..., int(bits));
                break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for(; size >= kRecordSize; data += kRecordSize, size -= kRecordSize) {
        // Star arguments come from the value bytes' neighbours, kept small so that outputs stay short.
        int width_star = int(int8_t(data[2] << 2)) / 4;
        int precision_star = int(int8_t(data[3] << 2)) / 4;
        bool width = (data[2] & 0xc0) == 0x80;
        bool precision = (data[3] & 0xc0) == 0x80;
        if(width && precision) {
            run(data, width_star, precision_star);
        } else if(width) {
            run(data, width_star);
        } else if(precision) {
            run(data, precision_star);
        } else {
            run(data);
        }
    }
    return 0;
}
