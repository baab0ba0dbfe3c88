#include "toolbox/tar/tar_entry_rules.h"

#include "toolbox/tar/tar_reader.h"

#include <string.h>

namespace {

bool only_dots_and_spaces(const char* begin, const char* end) {
    size_t dots = 0;
    for(const char* p = begin; p < end; p++) {
        if(*p == '.') {
            dots++;
        } else if(*p != ' ') {
            return false;
        }
    }
    return dots >= 2;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

TarEntryKind tar_entry_kind(char type) {
    switch(type) {
        case MTAR_TYPE_REGULAR:
        case '\0':
            return TarEntryKindFile;
        case MTAR_TYPE_DIRECTORY:
            return TarEntryKindDirectory;
        case MTAR_TYPE_PAX_EXTENDED:
        case MTAR_TYPE_PAX_GLOBAL:
        case MTAR_TYPE_GNU_LONG_NAME:
        case MTAR_TYPE_GNU_LONG_LINK:
            return TarEntryKindNameRecord;
        default:
            return TarEntryKindOther;
    }
}

bool tar_entry_drop_dot_parts(const char* name, char* out, size_t out_size) {
    size_t used = 0;
    const char* part = name;
    while(*part) {
        const char* end = strchr(part, '/');
        const size_t length = end ? (size_t)(end - part) : strlen(part);
        if(!(length == 1 && part[0] == '.')) {
            const size_t add = length + (end ? 1 : 0);
            if(used + add + 1 > out_size) {
                return false;
            }
            memcpy(out + used, part, length);
            used += length;
            if(end) {
                out[used++] = '/';
            }
        }
        part += length + (end ? 1 : 0);
    }
    if(used + 1 > out_size) {
        return false;
    }
    out[used] = '\0';
    return true;
}

bool tar_entry_name_stays_inside(const char* name) {
    const char* begin = name;
    const char* end = name + strlen(name);
    while(begin < end && blank(*begin)) {
        begin++;
    }
    while(end > begin && blank(end[-1])) {
        end--;
    }
    if(begin < end && *begin == '/') {
        return false;
    }
    if(end - begin >= 2 && letter(begin[0]) && begin[1] == ':') {
        return false;
    }
    const char* part = begin;
    for(const char* p = begin; p <= end; p++) {
        if(p < end && *p == '\\') {
            return false;
        }
        if(p == end || *p == '/') {
            if(only_dots_and_spaces(part, p)) {
                return false;
            }
            part = p + 1;
        }
    }
    return true;
}

bool tar_entry_names_destination(const char* name, const char* clean_name) {
    return strcmp(name, "/") == 0 || clean_name[0] == '\0';
}
