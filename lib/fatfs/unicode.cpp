// Text handling for names: UTF-8 and UTF-16, letter case, code page 437, checksums and hashes.

#include "ff_internal.h"

namespace {

struct UpcaseRange {
    uint16_t first;
    uint16_t count;
    int32_t delta;
    uint8_t step;
};

#include "unicode_tables.inc"

} // namespace

WCHAR fat_upcase(WCHAR c) {
    if(c < 0x80) {
        return (c >= 'a' && c <= 'z') ? (WCHAR)(c - 32) : c;
    }
    // binary search for the last range starting at or below c
    size_t lo = 0, hi = sizeof(kUpcaseRanges) / sizeof(kUpcaseRanges[0]);
    while(hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if(kUpcaseRanges[mid].first <= c) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const UpcaseRange& r = kUpcaseRanges[lo];
    if(c < r.first) {
        return c;
    }
    DWORD off = c - r.first;
    if(off % r.step || off / r.step >= r.count) {
        return c;
    }
    return (WCHAR)(c + r.delta);
}

WCHAR fat_cp437_decode(BYTE b) {
    return b < 0x80 ? b : kCp437High[b - 0x80];
}

DWORD fat_utf8_next(const char** p) {
    const BYTE* s = (const BYTE*)*p;
    DWORD c = s[0];
    UINT n;
    DWORD min;
    if(c < 0x80) {
        *p += 1;
        return c;
    } else if((c & 0xE0) == 0xC0) {
        n = 1;
        c &= 0x1F;
        min = 0x80;
    } else if((c & 0xF0) == 0xE0) {
        n = 2;
        c &= 0x0F;
        min = 0x800;
    } else if((c & 0xF8) == 0xF0) {
        n = 3;
        c &= 0x07;
        min = 0x10000;
    } else {
        return 0xFFFFFFFF;
    }
    for(UINT i = 1; i <= n; i++) {
        if((s[i] & 0xC0) != 0x80) {
            return 0xFFFFFFFF;
        }
        c = (c << 6) | (s[i] & 0x3F);
    }
    if(c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0xFFFFFFFF;
    }
    *p += n + 1;
    return c;
}

bool fat_utf16_to_utf8(const WCHAR* s, UINT n, char* out, UINT size) {
    UINT o = 0;
    bool ok = true;
    for(UINT i = 0; i < n; i++) {
        DWORD c = s[i];
        if(c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            i++;
        } else if(c >= 0xD800 && c <= 0xDFFF) {
            c = '?';
        }
        char tmp[4];
        UINT k;
        if(c < 0x80) {
            tmp[0] = (char)c;
            k = 1;
        } else if(c < 0x800) {
            tmp[0] = (char)(0xC0 | (c >> 6));
            tmp[1] = (char)(0x80 | (c & 0x3F));
            k = 2;
        } else if(c < 0x10000) {
            tmp[0] = (char)(0xE0 | (c >> 12));
            tmp[1] = (char)(0x80 | ((c >> 6) & 0x3F));
            tmp[2] = (char)(0x80 | (c & 0x3F));
            k = 3;
        } else {
            tmp[0] = (char)(0xF0 | (c >> 18));
            tmp[1] = (char)(0x80 | ((c >> 12) & 0x3F));
            tmp[2] = (char)(0x80 | ((c >> 6) & 0x3F));
            tmp[3] = (char)(0x80 | (c & 0x3F));
            k = 4;
        }
        if(o + k + 1 > size) {
            ok = false;
            break;
        }
        memcpy(out + o, tmp, k);
        o += k;
    }
    if(size) {
        out[o < size ? o : size - 1] = 0;
    }
    return ok;
}

int fat_utf8_to_utf16(const char* s, WCHAR* out, UINT max) {
    UINT n = 0;
    while(*s) {
        DWORD c = fat_utf8_next(&s);
        if(c == 0xFFFFFFFF) {
            return -1;
        }
        if(c >= 0x10000) {
            if(n + 2 > max) {
                return -1;
            }
            c -= 0x10000;
            out[n++] = (WCHAR)(0xD800 + (c >> 10));
            out[n++] = (WCHAR)(0xDC00 + (c & 0x3FF));
        } else {
            if(n + 1 > max) {
                return -1;
            }
            out[n++] = (WCHAR)c;
        }
    }
    return (int)n;
}

BYTE fat_sfn_sum(const BYTE* sfn) {
    BYTE sum = 0;
    for(UINT i = 0; i < 11; i++) {
        sum = (BYTE)(((sum & 1) ? 0x80 : 0) + (sum >> 1) + sfn[i]);
    }
    return sum;
}

WORD fat_name_hash(const WCHAR* name, UINT len) {
    WORD hash = 0;
    for(UINT i = 0; i < len; i++) {
        WCHAR c = fat_upcase(name[i]);
        hash = (WORD)(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (c & 0xFF));
        hash = (WORD)(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (c >> 8));
    }
    return hash;
}

WORD fat_xdir_sum(const BYTE* set, UINT entries) {
    WORD sum = 0;
    UINT n = entries * DIR_ENTRY;
    for(UINT i = 0; i < n; i++) {
        if(i == XDIR_SetSum || i == XDIR_SetSum + 1) {
            continue;
        }
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
}

DWORD fat_upcase_table(void (*emit)(void* ctx, WORD w), void* ctx) {
    DWORD words = 0;
    DWORD c = 0;
    while(c <= 0xFFFF) {
        // identity run from c
        DWORD run = 0;
        while(c + run <= 0xFFFF && fat_upcase((WCHAR)(c + run)) == c + run) {
            run++;
        }
        if(run > 2 || c + run > 0xFFFF) {
            if(run) {
                emit(ctx, 0xFFFF);
                emit(ctx, (WORD)run);
                words += 2;
            }
        } else {
            for(DWORD i = 0; i < run; i++) {
                emit(ctx, (WORD)(c + i));
                words++;
            }
        }
        c += run;
        if(c > 0xFFFF) {
            break;
        }
        emit(ctx, fat_upcase((WCHAR)c));
        words++;
        c++;
    }
    return words;
}
