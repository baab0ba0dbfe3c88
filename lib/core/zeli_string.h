/*
 * Declares an opaque byte string for C-style callers. The alloc functions each return a new object
 * that the caller owns and releases with zeli_string_free, and the other calls work on such an
 * object in place. Passing a null object is a broken invariant, not an empty string.
 */
#pragma once
// ZeliString: a heap text object, always terminated, with printf-style formatting. Bytes are not
// interpreted; lengths and positions count bytes. Searches return ZELI_STRING_FAILURE on a miss.

#include <stdarg.h>
#include <stddef.h>

typedef struct ZeliString ZeliString;

#define ZELI_STRING_FAILURE ((size_t)-1)

ZeliString* zeli_string_alloc(void);
ZeliString* zeli_string_alloc_set_str(const char* text);
ZeliString* zeli_string_alloc_printf(const char* format, ...);
ZeliString* zeli_string_alloc_vprintf(const char* format, va_list args);
void zeli_string_free(ZeliString* s);
void zeli_string_reserve(ZeliString* s, size_t capacity);
// Empties the text and gives its buffer back as well, so a capacity reserved earlier is lost.
void zeli_string_reset(ZeliString* s);

size_t zeli_string_size(const ZeliString* s);
bool zeli_string_empty(const ZeliString* s);
char zeli_string_get_char(const ZeliString* s, size_t index);
// The pointer looks into the object itself: treat it as stale after any change to the string, and
// never free it.
const char* zeli_string_get_cstr(const ZeliString* s);
void zeli_string_set(ZeliString* s, const ZeliString* other);
void zeli_string_set_str(ZeliString* s, const char* text);
void zeli_string_set_strn(ZeliString* s, const char* text, size_t n);
void zeli_string_push_back(ZeliString* s, char c);
void zeli_string_cat(ZeliString* s, const ZeliString* other);
void zeli_string_cat_str(ZeliString* s, const char* text);
// Append raw bytes (may contain zeros).
void zeli_string_cat_bytes(ZeliString* s, const void* data, size_t size);
// The printf calls return the formatter's result; a negative one means failure and leaves the
// string empty.
int zeli_string_printf(ZeliString* s, const char* format, ...);
int zeli_string_vprintf(ZeliString* s, const char* format, va_list args);
int zeli_string_cat_printf(ZeliString* s, const char* format, ...);
int zeli_string_cat_vprintf(ZeliString* s, const char* format, va_list args);

int zeli_string_cmp(const ZeliString* a, const ZeliString* b);
int zeli_string_cmp_str(const ZeliString* a, const char* text);
bool zeli_string_equal(const ZeliString* a, const ZeliString* b);
bool zeli_string_equal_str(const ZeliString* a, const char* text);
bool zeli_string_start_with_str(const ZeliString* s, const char* text);
bool zeli_string_end_with_str(const ZeliString* s, const char* text);
size_t zeli_string_search_str(const ZeliString* s, const char* needle, size_t start);
size_t zeli_string_search_char(const ZeliString* s, char c, size_t start);
// Returns the last match, provided it is not before start.
size_t zeli_string_search_rchar(const ZeliString* s, char c, size_t start);

void zeli_string_left(ZeliString* s, size_t n);
// Removes the first n bytes and keeps the rest.
void zeli_string_right(ZeliString* s, size_t n);
void zeli_string_replace_at(ZeliString* s, size_t pos, size_t len, const char* text);
void zeli_string_trim(ZeliString* s, const char* set);
