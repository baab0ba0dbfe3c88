// ZeliString on the simulated device: editing, searching, formatting into the heap string, and the contract
// violations that stop the system with the violated condition as the crash message.

#include "core/memmgr.h"
#include "core/zeli_string.h"
#include "misuse.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

// Passes if the run's own checks held, it ended without an exit reason and nothing crashed. These
// are expectations rather than assertions, so one broken run reports all three together with its
// console text.
void expect_clean_run(std::function<void()> body) {
    FirmwareRun run = firmware_run_service(std::move(body));
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_EQ(run.exit, KernExitNone) << kern_exit_name(run.exit) << "\n" << run.console << run.report;
    EXPECT_FALSE(run.crashed) << run.console;
}

// Builds the copy from pointer and size instead of scanning for the terminator, so a zero byte
// inside the text is kept and a wrong stored size makes the comparison fail.
std::string text_of(const ZeliString* s) {
    return std::string(zeli_string_get_cstr(s), zeli_string_size(s));
}

TEST(ZeliString, SearchesHonourTheStartAndReportMisses) {
    expect_clean_run([] {
        // The slashes sit at 1 and 3 and the size is 5; the expected positions in the table follow
        // from that.
        ZeliString* s = zeli_string_alloc_set_str("a/b/c");
        struct Case {
            const char* what;
            // A plain function pointer is enough because the lambdas capture nothing. It gives the
            // three searches, whose needles differ in type, one common signature.
            size_t (*search)(const ZeliString*, size_t);
            size_t start;
            size_t found;
        };
        // For rchar the start is a lower bound, not the place a backward scan begins: from 0 it
        // still finds the last slash at 3, from 3 it includes that position, and from 4 only "c"
        // is left, a miss. A start equal to the size, 5, is accepted and finds nothing, while 6 is
        // a contract violation, tested further down.
        const Case cases[] = {
            {"rchar / from 0",
             [](const ZeliString* t, size_t at) { return zeli_string_search_rchar(t, '/', at); }, 0, 3},
            {"rchar / from 3",
             [](const ZeliString* t, size_t at) { return zeli_string_search_rchar(t, '/', at); }, 3, 3},
            {"rchar / from 4",
             [](const ZeliString* t, size_t at) { return zeli_string_search_rchar(t, '/', at); }, 4,
             ZELI_STRING_FAILURE},
            {"char / from 0",
             [](const ZeliString* t, size_t at) { return zeli_string_search_char(t, '/', at); }, 0, 1},
            {"char / from 2",
             [](const ZeliString* t, size_t at) { return zeli_string_search_char(t, '/', at); }, 2, 3},
            {"char x from 0",
             [](const ZeliString* t, size_t at) { return zeli_string_search_char(t, 'x', at); }, 0,
             ZELI_STRING_FAILURE},
            {"char / from the end",
             [](const ZeliString* t, size_t at) { return zeli_string_search_char(t, '/', at); }, 5,
             ZELI_STRING_FAILURE},
            {"str b/ from 0",
             [](const ZeliString* t, size_t at) { return zeli_string_search_str(t, "b/", at); }, 0, 2},
            {"str b/ from 3",
             [](const ZeliString* t, size_t at) { return zeli_string_search_str(t, "b/", at); }, 3,
             ZELI_STRING_FAILURE},
            {"str c from 4",
             [](const ZeliString* t, size_t at) { return zeli_string_search_str(t, "c", at); }, 4, 4},
        };
        for(const Case& c : cases) {
            EXPECT_EQ(c.search(s, c.start), c.found) << c.what;
        }
        // The miss value is the largest size_t, so it cannot be confused with a real position.
        EXPECT_EQ(ZELI_STRING_FAILURE, SIZE_MAX);
        zeli_string_free(s);
    });
}

TEST(ZeliString, EditingKeepsTheStringTerminatedAndSized) {
    expect_clean_run([] {
        ZeliString* s = zeli_string_alloc_set_str("hello");
        // A length beyond the size is not a violation here: left(10) on five characters changes
        // nothing.
        zeli_string_left(s, 10);
        EXPECT_EQ(text_of(s), "hello");
        zeli_string_left(s, 4);
        EXPECT_EQ(text_of(s), "hell");
        // The argument counts characters dropped from the front, not characters kept: right(1) on
        // "hell" leaves "ell".
        zeli_string_right(s, 1);
        EXPECT_EQ(text_of(s), "ell");
        zeli_string_set_str(s, "hello");
        // Dropping more than there is empties the string, which must still yield a valid,
        // terminated C string.
        zeli_string_right(s, 10);
        EXPECT_TRUE(zeli_string_empty(s));
        EXPECT_STREQ(zeli_string_get_cstr(s), "");

        zeli_string_set_str(s, "hello");
        // Replaces the three characters from position 1, "ell", so the result is "h" + "ipp" +
        // "o".
        zeli_string_replace_at(s, 1, 3, "ipp");
        EXPECT_EQ(text_of(s), "hippo");
        // A position equal to the size with length 0 is the allowed edge case and acts as an
        // append. One position further is a violation.
        zeli_string_replace_at(s, 5, 0, "s");
        EXPECT_EQ(text_of(s), "hippos");
        zeli_string_replace_at(s, 0, 6, "");
        EXPECT_TRUE(zeli_string_empty(s));

        // The count is an upper limit: 3 cuts "abcdef" short, while 10 stops at the terminator of
        // "ab" and does not read past it.
        zeli_string_set_strn(s, "abcdef", 3);
        EXPECT_EQ(text_of(s), "abc");
        zeli_string_set_strn(s, "ab", 10);
        EXPECT_EQ(text_of(s), "ab");
        // "ab" plus a zero byte plus 'z' makes four bytes with 'z' at index 3. A size found by
        // scanning for the terminator would come out as 2.
        zeli_string_push_back(s, '\0');
        zeli_string_push_back(s, 'z');
        EXPECT_EQ(zeli_string_size(s), 4u) << "bytes are not interpreted";
        EXPECT_EQ(zeli_string_get_char(s, 3), 'z');

        zeli_string_set_str(s, "a long text that does not fit inside the object itself");
        zeli_string_reset(s);
        EXPECT_STREQ(zeli_string_get_cstr(s), "");
        EXPECT_EQ(zeli_string_size(s), 0u);
        zeli_string_free(s);
    });
}

TEST(ZeliString, TrimRemovesTheSetFromBothEnds) {
    expect_clean_run([] {
        struct Case {
            const char* text;
            const char* set;
            const char* trimmed;
        };
        // The set is a list of characters, not a sequence: order and the doubled space in the
        // second row make no difference. A slash inside the text stays, text made only of set
        // characters becomes empty, and an empty set removes nothing.
        const Case cases[] = {
            {"//ext/apps//", "/", "ext/apps"},
            {" \t/ext/x.txt\r\n", "  \n\r\t", "/ext/x.txt"},
            {"////", "/", ""},
            {"", "/", ""},
            {"a/b", "/", "a/b"},
            {"xyx", "", "xyx"},
        };
        for(const Case& c : cases) {
            // A new string for each row, so no content or storage carries over from the row
            // before.
            ZeliString* s = zeli_string_alloc_set_str(c.text);
            zeli_string_trim(s, c.set);
            EXPECT_EQ(text_of(s), c.trimmed) << "'" << c.text << "'";
            zeli_string_free(s);
        }
    });
}

TEST(ZeliString, FormattingGrowsTheStringAndReturnsTheLength) {
    expect_clean_run([] {
        ZeliString* s = zeli_string_alloc();
        // The string starts out empty, so 300 characters of output can only fit if formatting
        // enlarges the storage.
        const std::string long_text(300, 'x');
        EXPECT_EQ(zeli_string_printf(s, "%s", long_text.c_str()), 300);
        EXPECT_EQ(zeli_string_size(s), 300u);
        EXPECT_EQ(text_of(s), long_text);

        EXPECT_EQ(zeli_string_printf(s, "%d", 42), 2) << "printf replaces the content";
        EXPECT_EQ(text_of(s), "42");
        // The return value counts only what was appended: "/ext" gives 4, although the string is
        // now six characters long.
        EXPECT_EQ(zeli_string_cat_printf(s, "/%s", "ext"), 4);
        EXPECT_EQ(text_of(s), "42/ext");

        struct Case {
            // A variadic call cannot be stored as data, so each row wraps its format and arguments
            // in a callable that returns the reported length.
            std::function<int(ZeliString*)> format;
            const char* expected;
        };
        const Case cases[] = {
            {[](ZeliString* t) { return zeli_string_printf(t, "%5s", "ab"); }, "   ab"},
            {[](ZeliString* t) { return zeli_string_printf(t, "%-5s|", "ab"); }, "ab   |"},
            {[](ZeliString* t) { return zeli_string_printf(t, "%04x", 26); }, "001a"},
            {[](ZeliString* t) { return zeli_string_printf(t, "%zu", (size_t)7); }, "7"},
            {[](ZeliString* t) { return zeli_string_printf(t, "%.3f", 1.5); }, "1.500"},
            {[](ZeliString* t) { return zeli_string_printf(t, "%lu %s", 12ul, "\e[0m"); }, "12 \e[0m"},
        };
        // The same string serves all rows without a reset, so every row also checks that printf
        // discards the previous text, beginning with "42/ext". The returned length is compared
        // separately from the content.
        for(const Case& c : cases) {
            const int n = c.format(s);
            EXPECT_EQ(text_of(s), c.expected);
            EXPECT_EQ(n, (int)strlen(c.expected)) << c.expected;
        }

        ZeliString* made = zeli_string_alloc_printf("%s-%03d", "run", 7);
        EXPECT_EQ(text_of(made), "run-007");
        zeli_string_free(made);
        zeli_string_free(s);
    });
}

TEST(ZeliString, ComparisonsAndAffixes) {
    expect_clean_run([] {
        ZeliString* a = zeli_string_alloc_set_str("/ext/update");
        ZeliString* b = zeli_string_alloc_set_str("/ext/updatf");
        // The two paths differ only in the last character, 'e' against 'f', so the whole length
        // has to be compared to order them.
        EXPECT_LT(zeli_string_cmp(a, b), 0);
        EXPECT_GT(zeli_string_cmp(b, a), 0);
        EXPECT_EQ(zeli_string_cmp_str(a, "/ext/update"), 0);
        EXPECT_GT(zeli_string_cmp_str(a, "/ext"), 0);
        // The left side ends where the right side has 0x80. Read as a signed char that byte would
        // be -128, below the terminator's 0, and the order would flip.
        EXPECT_LT(zeli_string_cmp_str(a, "/ext/update\x80"), 0) << "bytes compare unsigned";
        EXPECT_TRUE(zeli_string_start_with_str(a, "/ext/"));
        EXPECT_TRUE(zeli_string_start_with_str(a, ""));
        // The affix is one character longer than the string, 12 against 11, so the length alone
        // must rule it out. For the suffix check below, a start computed as 11 - 12 would wrap
        // around.
        EXPECT_FALSE(zeli_string_start_with_str(a, "/ext/update/"));
        EXPECT_TRUE(zeli_string_end_with_str(a, "update"));
        EXPECT_FALSE(zeli_string_end_with_str(a, "x/ext/update"));
        // Set copies the content and leaves two separate objects: appending to b afterwards works
        // on its own text, and both are freed at the end.
        zeli_string_set(b, a);
        EXPECT_TRUE(zeli_string_equal(a, b));
        zeli_string_cat(b, a);
        EXPECT_EQ(text_of(b), "/ext/update/ext/update");
        zeli_string_free(a);
        zeli_string_free(b);
    });
}

TEST(ZeliString, StorageComesFromTheDeviceHeapAndGoesBack) {
    expect_clean_run([] {
        // Measured inside the run and before the allocation, so the exact comparison at the end
        // covers the string object as well as its buffer.
        const size_t before = xPortGetFreeHeapSize();
        ZeliString* s = zeli_string_alloc();
        zeli_string_reserve(s, 1000);
        // The comparison is strict because the object and the heap's bookkeeping take memory on
        // top of the 1000 reserved bytes.
        EXPECT_LT(xPortGetFreeHeapSize(), before - 1000);
        EXPECT_TRUE(zeli_string_empty(s)) << "reserve keeps the content";
        zeli_string_reset(s);
        // The object itself is still allocated, so some memory remains in use; the limit of 100
        // leaves room for it but not for the 1000-byte buffer.
        EXPECT_LT(before - xPortGetFreeHeapSize(), 100u) << "reset gives the storage back";
        zeli_string_free(s);
        EXPECT_EQ(xPortGetFreeHeapSize(), before);
    });
}

// Contract violations.

struct ViolationCase {
    // Becomes the suffix of the test name, so it has to be unique and limited to letters, digits
    // and underscores.
    const char* name;
    void (*body)(ZeliString* s); // s holds "a/b/c"
    const char* condition;       // a part of the violated condition, which is the crash message
};

class ZeliStringViolation : public testing::TestWithParam<ViolationCase> {};

TEST_P(ZeliStringViolation, StopsTheSystemWithTheCondition) {
    // The function pointer is copied into the lambda, so the body does not need the fixture. The
    // string is not freed because the violation is expected never to return.
    FirmwareRun run = run_misuse([body = GetParam().body] {
        ZeliString* s = zeli_string_alloc_set_str("a/b/c");
        body(s);
        // Reached only when the call returns, which turns a missing check into a test failure.
        ADD_FAILURE() << "the violation went through: '" << zeli_string_get_cstr(s) << "'";
    });
    // Stops the test when the crash report is not as expected, since the parsing below relies on a
    // crash line.
    ASSERT_NO_FATAL_FAILURE(expect_crash_report(run, "Test", nullptr));
    const std::string line = crash_line(run);
    // The message is what follows the first "] " in the crash line; the 2 skips the bracket and
    // the space.
    const std::string message = line.substr(line.find("] ") + 2);
    EXPECT_NE(message.find(GetParam().condition), std::string::npos) << message;
    // Needed besides the search above: the condition "s" also occurs in the generic text
    // "zeli_assert failed", so that row would pass without any condition being named.
    EXPECT_NE(message, "zeli_assert failed") << "the message names the condition";
}

// Most rows sit right at a limit of the five-character string: 6 is the first start a search
// refuses, 5 the first index without a character, and replacing 3 characters at 3 would end at 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZeliStringViolation,
    testing::Values(
        ViolationCase{"search_str_start_beyond_size",
                      [](ZeliString* s) { zeli_string_search_str(s, "b", 6); }, "start"},
        ViolationCase{"search_char_start_beyond_size",
                      [](ZeliString* s) { zeli_string_search_char(s, 'b', 6); }, "start"},
        ViolationCase{"search_rchar_start_beyond_size",
                      [](ZeliString* s) { zeli_string_search_rchar(s, 'b', 6); }, "start"},
        ViolationCase{"search_str_null_needle", [](ZeliString* s) { zeli_string_search_str(s, nullptr, 0); },
                      "needle"},
        ViolationCase{"get_char_at_size", [](ZeliString* s) { zeli_string_get_char(s, 5); }, "index"},
        ViolationCase{"replace_past_the_end", [](ZeliString* s) { zeli_string_replace_at(s, 3, 3, "x"); },
                      "len"},
        ViolationCase{"replace_start_past_the_end",
                      [](ZeliString* s) { zeli_string_replace_at(s, 6, 0, "x"); }, "pos"},
        // pos + len wraps around to a small number in the size type.
        ViolationCase{"replace_length_wraps",
                      [](ZeliString* s) { zeli_string_replace_at(s, 1, SIZE_MAX, "x"); }, "len"},
        ViolationCase{"replace_null_text", [](ZeliString* s) { zeli_string_replace_at(s, 0, 1, nullptr); },
                      "text"},
        ViolationCase{"trim_null_set", [](ZeliString* s) { zeli_string_trim(s, nullptr); }, "set"},
        ViolationCase{"null_string_object",
                      [](ZeliString* s) {
                          (void)s;
                          // Ignores the prepared string and passes null as the object; the cast
                          // above keeps the unused parameter from causing a warning.
                          zeli_string_size(nullptr);
                      },
                      "s"}),
    [](const testing::TestParamInfo<ViolationCase>& info) { return std::string(info.param.name); });

} // namespace
