/*
 * Normalizes, joins and splits "/" separated paths held in strings. path_append cleans the path
 * before joining, and path_concat builds on path_append, so a joined path gets exactly one "/" at
 * the seam.
 */
#include "toolbox/path.h"

#include "core/check.h"

namespace {

constexpr const char* kBlanks = " \t\r\n";

} // namespace

void path_cleanup(ZeliString* path) {
    zeli_check(path);
    zeli_string_trim(path, kBlanks);
    size_t size = zeli_string_size(path);
    while(size > 0 && zeli_string_get_char(path, size - 1) == '/') {
        size--;
    }
    zeli_string_left(path, size);
}

void path_append(ZeliString* path, const char* suffix) {
    zeli_check(path);
    zeli_check(suffix);
    path_cleanup(path);
    ZeliString* tail = zeli_string_alloc_set_str(suffix);
    zeli_string_trim(tail, kBlanks);
    // Blanks are trimmed before slashes because an outer blank would shield a slash: " /apps/ "
    // becomes "apps".
    zeli_string_trim(tail, "/");
    zeli_string_push_back(path, '/');
    zeli_string_cat(path, tail);
    zeli_string_free(tail);
}

void path_concat(const char* path, const char* suffix, ZeliString* out_path) {
    zeli_check(path);
    zeli_check(out_path);
    zeli_string_set_str(out_path, path);
    path_append(out_path, suffix);
}

void path_extract_dirname(const char* path, ZeliString* dirname) {
    zeli_check(path);
    zeli_check(dirname);
    zeli_string_set_str(dirname, path);
    path_cleanup(dirname);
    // "/ext/a.txt" has its last slash at index 4 and gives "/ext"; "/a" gives an empty string.
    const size_t slash = zeli_string_search_rchar(dirname, '/', 0);
    if(slash != ZELI_STRING_FAILURE) {
        zeli_string_left(dirname, slash);
    }
}
