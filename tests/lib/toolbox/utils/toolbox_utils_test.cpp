// Path joining and splitting, integer parsing, hexadecimal text and the polling timers, on the device.

#include "lib/toolbox/device_run.h"

#include "core/zeli_string.h"
#include "host_kernel.h"
#include "toolbox/hex.h"
#include "toolbox/path.h"
#include "toolbox/strint.h"
#include "toolbox/timers.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

std::string str(const ZeliString* s) {
    return zeli_string_get_cstr(s);
}

TEST(Path, AppendConcatCleanupAndDirname) {
    run_on_device([] {
        struct Join {
            const char* path;
            const char* suffix;
            const char* expected;
        };
        for(const Join& c : std::vector<Join>{
                {"/ext/", " /fonts/ ", "/ext/fonts"},
                {" /ext/a// \r\n", "\tb/c/\n", "/ext/a/b/c"},
                {"/ext", "", "/ext/"},
                {"/", "a", "/a"},
                {"/ext", "x/d.txt", "/ext/x/d.txt"},
                {"/ext/update/pkg/", "/fw.dfu ", "/ext/update/pkg/fw.dfu"},
            }) {
            ZeliString* s = zeli_string_alloc_set_str(c.path);
            path_append(s, c.suffix);
            EXPECT_EQ(str(s), c.expected) << c.path << " + " << c.suffix;
            path_concat(c.path, c.suffix, s);
            EXPECT_EQ(str(s), c.expected) << "concat " << c.path << " + " << c.suffix;
            zeli_string_free(s);
        }

        struct Clean {
            const char* path;
            const char* cleaned;
            const char* dirname;
        };
        for(const Clean& c : std::vector<Clean>{
                {"/ext/a/b.txt", "/ext/a/b.txt", "/ext/a"},
                {"/ext/a/", "/ext/a", "/ext"},
                {"name", "name", "name"},
                {"/", "", ""},
                {" \t/ext/upd/x/m.json\r\n", "/ext/upd/x/m.json", "/ext/upd/x"},
                {"/ext/a/b.txt\n", "/ext/a/b.txt", "/ext/a"},
            }) {
            ZeliString* s = zeli_string_alloc_set_str(c.path);
            path_cleanup(s);
            EXPECT_EQ(str(s), c.cleaned) << c.path;
            path_extract_dirname(c.path, s);
            EXPECT_EQ(str(s), c.dirname) << c.path;
            zeli_string_free(s);
        }
    });
}

TEST(Path, NullArgumentStopsTheSystem) {
    expect_crash([] {
        ZeliString* s = zeli_string_alloc();
        path_append(s, nullptr);
    });
}

TEST(Strint, ParsesAsSpecifiedIncludingPrefixesAndLimits) {
    run_on_device([] {
        struct Case {
            const char* text;
            uint8_t base;
            StrintParseError error;
            uint32_t value;
            size_t consumed; // where parsing stopped, on success
        };
        for(const Case& c : std::vector<Case>{
                {" 42:x", 10, StrintParseNoError, 42, 3},
                {"-1", 10, StrintParseSignError, 0, 0},
                {"+-1", 10, StrintParseSignError, 0, 0},
                {"4294967295", 10, StrintParseNoError, 4294967295u, 10},
                {"4294967296", 10, StrintParseOverflowError, 0, 0},
                {":", 10, StrintParseAbsentError, 0, 0},
                {"", 10, StrintParseAbsentError, 0, 0},
                {"0x1A", 10, StrintParseNoError, 1, 3},
                {"0x1A", 16, StrintParseNoError, 0x1A, 4},
                {"0x1A", 0, StrintParseNoError, 0x1A, 4},
                {"0X1a", 0, StrintParseNoError, 0x1A, 4},
                {"0b101", 0, StrintParseNoError, 5, 5},
                {"0b101", 2, StrintParseNoError, 5, 5},
                {"017", 0, StrintParseNoError, 15, 3},
                {"0", 0, StrintParseNoError, 0, 1},
                {"0", 10, StrintParseNoError, 0, 1},
                {"0x", 0, StrintParseAbsentError, 0, 0},
                {"\t\n\v\f\r 7", 10, StrintParseNoError, 7, 7},
                {"+7", 10, StrintParseNoError, 7, 2},
                {"zZ", 36, StrintParseNoError, 35 * 36 + 35, 2},
                // "b" and "x" are digits of bases above 11 and 33: no prefix there.
                {"0b12", 16, StrintParseNoError, 0xB12, 4},
                {"0B12", 16, StrintParseNoError, 0xB12, 4},
                {"0x1", 36, StrintParseNoError, 33 * 36 + 1, 3},
                {"ffffffff", 16, StrintParseNoError, 0xFFFFFFFFu, 8},
                {"100000000", 16, StrintParseOverflowError, 0, 0},
            }) {
            uint32_t value = 0xDEADBEEF;
            char* end = nullptr;
            const StrintParseError error = strint_to_uint32(c.text, &end, &value, c.base);
            EXPECT_EQ(error, c.error) << "'" << c.text << "' base " << int(c.base);
            if(c.error == StrintParseNoError) {
                EXPECT_EQ(value, c.value) << "'" << c.text << "' base " << int(c.base);
                EXPECT_EQ(end, c.text + c.consumed) << "'" << c.text << "' base " << int(c.base);
            } else {
                EXPECT_EQ(value, 0xDEADBEEF) << "'" << c.text << "' stores nothing on failure";
            }
        }
    });
}

TEST(Strint, SignedAndOtherWidthsKeepTheirRanges) {
    run_on_device([] {
        int32_t i32 = 0;
        EXPECT_EQ(strint_to_int32("-2147483648", nullptr, &i32, 10), StrintParseNoError);
        EXPECT_EQ(i32, INT32_MIN);
        EXPECT_EQ(strint_to_int32("2147483647", nullptr, &i32, 10), StrintParseNoError);
        EXPECT_EQ(i32, INT32_MAX);
        EXPECT_EQ(strint_to_int32("2147483648", nullptr, &i32, 10), StrintParseOverflowError);
        EXPECT_EQ(strint_to_int32("-2147483649", nullptr, &i32, 10), StrintParseOverflowError);
        EXPECT_EQ(strint_to_int32("--1", nullptr, &i32, 10), StrintParseSignError);

        int64_t i64 = 0;
        EXPECT_EQ(strint_to_int64("-9223372036854775808", nullptr, &i64, 10), StrintParseNoError);
        EXPECT_EQ(i64, INT64_MIN);
        EXPECT_EQ(strint_to_int64("9223372036854775808", nullptr, &i64, 10), StrintParseOverflowError);
        uint64_t u64 = 0;
        EXPECT_EQ(strint_to_uint64("18446744073709551615", nullptr, &u64, 10), StrintParseNoError);
        EXPECT_EQ(u64, UINT64_MAX);
        EXPECT_EQ(strint_to_uint64("18446744073709551616", nullptr, &u64, 10), StrintParseOverflowError);

        uint16_t u16 = 0;
        EXPECT_EQ(strint_to_uint16("65535", nullptr, &u16, 10), StrintParseNoError);
        EXPECT_EQ(u16, 65535);
        EXPECT_EQ(strint_to_uint16("65536", nullptr, &u16, 10), StrintParseOverflowError);
        int16_t i16 = 0;
        EXPECT_EQ(strint_to_int16("-0x8000", nullptr, &i16, 0), StrintParseNoError);
        EXPECT_EQ(i16, INT16_MIN);
    });
}

TEST(Hex, NibblesPairsAndTheOutputBound) {
    run_on_device([] {
        uint8_t nibble = 0;
        for(const auto& [c, value] :
            std::vector<std::pair<char, int>>{{'0', 0}, {'9', 9}, {'A', 10}, {'f', 15}}) {
            EXPECT_TRUE(hex_char_to_hex_nibble(c, &nibble)) << c;
            EXPECT_EQ(nibble, value) << c;
        }
        for(char c : {'g', 'G', ':', ' ', '\0'}) {
            EXPECT_FALSE(hex_char_to_hex_nibble(c, &nibble)) << int(c);
        }
        uint8_t byte = 0;
        EXPECT_TRUE(hex_char_to_uint8('a', 'B', &byte));
        EXPECT_EQ(byte, 0xAB);
        EXPECT_FALSE(hex_char_to_uint8('a', 'x', &byte));

        struct Case {
            const char* text;
            size_t room;
            bool result;
            std::vector<uint8_t> written; // then the sentinel 0x5A up to the end of the buffer
        };
        for(const Case& c : std::vector<Case>{
                {"0aFF:12", 16, false, {0x0A, 0xFF}},
                {"0aff", 16, true, {0x0A, 0xFF}},
                {"", 16, false, {}},
                {"0a1", 16, true, {0x0A}},
                {"01020304", 4, true, {1, 2, 3, 4}},
                {"0102030405", 4, false, {1, 2, 3, 4}},
                {"0102", 0, false, {}},
            }) {
            uint8_t out[8];
            memset(out, 0x5A, sizeof(out));
            EXPECT_EQ(hex_chars_to_uint8(c.text, out, c.room), c.result) << c.text;
            std::vector<uint8_t> expected = c.written;
            expected.resize(sizeof(out), 0x5A);
            EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof(out)), expected) << c.text;
        }
    });
}

int condition_calls = 0;
bool true_at_fifth_call(void*) {
    return ++condition_calls >= 5;
}
bool never(void*) {
    condition_calls++;
    return false;
}

TEST(PreciseTimer, ExpiresOnTheSimulatedCycleCounter) {
    run_on_device([] {
        const uint64_t start = kern_time_ns();
        PreciseTimer timer = precise_timer_create(100);
        EXPECT_FALSE(precise_timer_is_expired(timer));
        while(!precise_timer_is_expired(timer)) {
        }
        const uint64_t elapsed = kern_time_ns() - start;
        EXPECT_GE(elapsed, 100000u);
        EXPECT_LT(elapsed, 101000u);

        condition_calls = 0;
        EXPECT_TRUE(precise_timer_wait_for(precise_timer_create(1000), true_at_fifth_call, nullptr));
        EXPECT_EQ(condition_calls, 5);

        condition_calls = 0;
        const uint64_t wait_start = kern_time_ns();
        EXPECT_FALSE(precise_timer_wait_for(precise_timer_create(50), never, nullptr));
        EXPECT_GE(kern_time_ns() - wait_start, 50000u);
        EXPECT_GT(condition_calls, 1);

        // The largest timeout the 32-bit counter holds at 160 cycles per microsecond.
        precise_timer_create(26843545);
    });
    expect_crash([] { precise_timer_create(26843546); });
}

} // namespace
