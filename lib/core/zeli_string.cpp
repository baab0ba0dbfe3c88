/*
 * Implements a C string object on top of std::basic_string, with an allocator that takes the
 * text's memory from the memory manager. Public calls pass their object through one null-asserting
 * helper, directly or by way of another call, and then let the standard string do the work. The
 * printf family all ends in zeli_string_cat_vprintf, which feeds the formatter's output piece by
 * piece into the string through a sink. Sizes come from the standard string, so zero bytes inside
 * the text are kept, though the strcmp-based comparisons stop at them.
 */
#include "core/zeli_string.h"

#include "core/check.h"
#include "core/memmgr.h"
#include "core/printf.h"

#include <cstring>
#include <string>

using HeapText = std::basic_string<char, std::char_traits<char>, MemmgrAllocator<char>>;

struct ZeliString {
    HeapText text;
};

// Drops const so that one helper serves readers and writers alike; functions that take a const
// ZeliString* must therefore avoid changing the text themselves, as the compiler no longer stops
// them.
static ZeliString* checked(const ZeliString* s) {
    zeli_library_assert(s);
    return const_cast<ZeliString*>(s);
}

ZeliString* zeli_string_alloc(void) {
    return memmgr_new<ZeliString>();
}

ZeliString* zeli_string_alloc_set_str(const char* text) {
    ZeliString* s = zeli_string_alloc();
    zeli_string_set_str(s, text);
    return s;
}

ZeliString* zeli_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ZeliString* s = zeli_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

ZeliString* zeli_string_alloc_vprintf(const char* format, va_list args) {
    ZeliString* s = zeli_string_alloc();
    zeli_string_vprintf(s, format, args);
    return s;
}

void zeli_string_free(ZeliString* s) {
    // Null fails the assertion here; it is not ignored as it would be by free().
    memmgr_delete(checked(s));
}

void zeli_string_reserve(ZeliString* s, size_t capacity) {
    checked(s)->text.reserve(capacity);
}

void zeli_string_reset(ZeliString* s) {
    // Swapping with an empty temporary hands it the old buffer, which is released when the
    // temporary dies. A plain clear() would keep the capacity.
    HeapText().swap(checked(s)->text);
}

size_t zeli_string_size(const ZeliString* s) {
    return checked(s)->text.size();
}

bool zeli_string_empty(const ZeliString* s) {
    return checked(s)->text.empty();
}

char zeli_string_get_char(const ZeliString* s, size_t index) {
    // An index equal to the size is refused too, so the terminator cannot be read this way.
    zeli_library_assert(index < checked(s)->text.size());
    return s->text[index];
}

const char* zeli_string_get_cstr(const ZeliString* s) {
    return checked(s)->text.c_str();
}

void zeli_string_set(ZeliString* s, const ZeliString* other) {
    checked(s)->text = checked(other)->text;
}

void zeli_string_set_str(ZeliString* s, const char* text) {
    zeli_library_assert(text);
    checked(s)->text.assign(text);
}

void zeli_string_set_strn(ZeliString* s, const char* text, size_t n) {
    zeli_library_assert(text);
    // At most n bytes, fewer when a terminator comes first (strnlen is POSIX, not standard C++).
    const void* end = memchr(text, '\0', n);
    checked(s)->text.assign(text, end ? static_cast<size_t>(static_cast<const char*>(end) - text) : n);
}

void zeli_string_push_back(ZeliString* s, char c) {
    checked(s)->text.push_back(c);
}

void zeli_string_cat(ZeliString* s, const ZeliString* other) {
    checked(s)->text.append(checked(other)->text);
}

void zeli_string_cat_str(ZeliString* s, const char* text) {
    zeli_library_assert(text);
    checked(s)->text.append(text);
}

void zeli_string_cat_bytes(ZeliString* s, const void* data, size_t size) {
    checked(s)->text.append(static_cast<const char*>(data), size);
}

static void append_sink(const char* data, size_t size, void* context) {
    static_cast<ZeliString*>(context)->text.append(data, size);
}

int zeli_string_cat_vprintf(ZeliString* s, const char* format, va_list args) {
    checked(s);
    int n = zeli_printf_format(append_sink, s, format, args);
    // A formatting error empties the whole string, including the text that stood there before the
    // append, so no half-written output remains.
    if(n < 0) {
        s->text.clear();
    }
    return n;
}

// The old text is cleared before formatting starts, so neither the format nor a %s argument may
// point into this same string.
int zeli_string_vprintf(ZeliString* s, const char* format, va_list args) {
    checked(s)->text.clear();
    return zeli_string_cat_vprintf(s, format, args);
}

int zeli_string_printf(ZeliString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = zeli_string_vprintf(s, format, args);
    va_end(args);
    return n;
}

int zeli_string_cat_printf(ZeliString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = zeli_string_cat_vprintf(s, format, args);
    va_end(args);
    return n;
}

// Compares only up to the first zero byte, so two texts that differ after one count as equal here,
// while zeli_string_equal compares sizes and all bytes.
int zeli_string_cmp(const ZeliString* a, const ZeliString* b) {
    return strcmp(zeli_string_get_cstr(a), zeli_string_get_cstr(b));
}

int zeli_string_cmp_str(const ZeliString* a, const char* text) {
    zeli_library_assert(text);
    return strcmp(zeli_string_get_cstr(a), text);
}

bool zeli_string_equal(const ZeliString* a, const ZeliString* b) {
    return checked(a)->text == checked(b)->text;
}

bool zeli_string_equal_str(const ZeliString* a, const char* text) {
    return zeli_string_cmp_str(a, text) == 0;
}

bool zeli_string_start_with_str(const ZeliString* s, const char* text) {
    zeli_library_assert(text);
    size_t n = strlen(text);
    return checked(s)->text.size() >= n && s->text.compare(0, n, text) == 0;
}

bool zeli_string_end_with_str(const ZeliString* s, const char* text) {
    zeli_library_assert(text);
    size_t n = strlen(text);
    size_t size = checked(s)->text.size();
    // The size test must come first: with a longer suffix, size - n would wrap to a huge position,
    // which compare() rejects by throwing. An empty suffix matches any string.
    return size >= n && s->text.compare(size - n, n, text) == 0;
}

size_t zeli_string_search_str(const ZeliString* s, const char* needle, size_t start) {
    // A start equal to the size is allowed; it finds nothing, except that an empty needle matches
    // at start itself.
    zeli_library_assert(needle && start <= checked(s)->text.size());
    size_t pos = s->text.find(needle, start);
    return pos == HeapText::npos ? ZELI_STRING_FAILURE : pos;
}

size_t zeli_string_search_char(const ZeliString* s, char c, size_t start) {
    zeli_library_assert(start <= checked(s)->text.size());
    size_t pos = s->text.find(c, start);
    return pos == HeapText::npos ? ZELI_STRING_FAILURE : pos;
}

// Finds the last occurrence in the whole text; start is only a lower bound for the answer. In
// "a/b/c", searching '/' from 2 gives 3, and from 4 it fails.
size_t zeli_string_search_rchar(const ZeliString* s, char c, size_t start) {
    zeli_library_assert(start <= checked(s)->text.size());
    size_t pos = s->text.rfind(c);
    return pos == HeapText::npos || pos < start ? ZELI_STRING_FAILURE : pos;
}

void zeli_string_left(ZeliString* s, size_t n) {
    // Without this test, resize() would lengthen a shorter text with zero bytes.
    if(n < checked(s)->text.size()) {
        s->text.resize(n);
    }
}

// n is the number of leading bytes to drop, not the number to keep: "abcdef" with n = 2 becomes
// "cdef".
void zeli_string_right(ZeliString* s, size_t n) {
    if(n >= checked(s)->text.size()) {
        s->text.clear();
    } else {
        s->text.erase(0, n);
    }
}

void zeli_string_replace_at(ZeliString* s, size_t pos, size_t len, const char* text) {
    const size_t size = checked(s)->text.size();
    // Written so that a huge len cannot wrap pos + len around to a small sum.
    zeli_library_assert(text && pos <= size && len <= size - pos);
    // The new text may differ in length from the part it replaces: "hello" with pos 1, len 3 and
    // "i" becomes "hio". A len of 0 inserts.
    s->text.replace(pos, len, text);
}

void zeli_string_trim(ZeliString* s, const char* set) {
    zeli_library_assert(set);
    HeapText& t = checked(s)->text;
    size_t first = t.find_first_not_of(set);
    // Reached when the text is empty or made up wholly of bytes from set; substr() would throw if
    // given npos as its start.
    if(first == HeapText::npos) {
        t.clear();
        return;
    }
    size_t last = t.find_last_not_of(set);
    // For "  ab " trimmed of spaces, first is 2 and last is 3, so 2 bytes are kept.
    t = t.substr(first, last - first + 1);
}
