// FAT12/16/32 directories: short names, long-name entries, lookup, creation and removal.

#include "ff_internal.h"

namespace {

const BYTE kLfnOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
const UINT kTailBits = FF_XDIR_ENTRIES * 32 * 8; // tail numbers tracked in fs->dirbuf

UINT wlen(const WCHAR* s) {
    UINT n = 0;
    while(s[n]) {
        n++;
    }
    return n;
}

// Short name as text (cp437), optionally with the lower-case flags applied; returns its length.
UINT decode_sfn(const BYTE* e, WCHAR* out, bool apply_case) {
    UINT n = 0;
    UINT body = 8;
    while(body && e[body - 1] == ' ') {
        body--;
    }
    for(UINT i = 0; i < body; i++) {
        BYTE c = (i == 0 && e[0] == RDDEM) ? DDEM : e[i];
        if(apply_case && (e[DIR_NTres] & 0x08) && c >= 'A' && c <= 'Z') {
            c = (BYTE)(c + 32);
        }
        out[n++] = fat_cp437_decode(c);
    }
    UINT ext = 3;
    while(ext && e[8 + ext - 1] == ' ') {
        ext--;
    }
    if(ext) {
        out[n++] = '.';
        for(UINT i = 0; i < ext; i++) {
            BYTE c = e[8 + i];
            if(apply_case && (e[DIR_NTres] & 0x10) && c >= 'A' && c <= 'Z') {
                c = (BYTE)(c + 32);
            }
            out[n++] = fat_cp437_decode(c);
        }
    }
    out[n] = 0;
    return n;
}

bool same_name(const WCHAR* a, UINT alen, const WCHAR* b, UINT blen) {
    if(alen != blen) {
        return false;
    }
    for(UINT i = 0; i < alen; i++) {
        if(a[i] != b[i] && fat_upcase(a[i]) != fat_upcase(b[i])) {
            return false;
        }
    }
    return true;
}

// Compares long-name entry number k (1-based) with the same part of the target name.
bool cmp_lfn(const WCHAR* target, UINT tlen, const BYTE* e, UINT k) {
    UINT base = (k - 1) * 13;
    for(UINT j = 0; j < 13; j++) {
        WCHAR w = ld16(e + kLfnOffsets[j]);
        UINT idx = base + j;
        if(idx < tlen) {
            if(w != target[idx] && fat_upcase(w) != fat_upcase(target[idx])) {
                return false;
            }
        } else if(w != 0 && w != 0xFFFF) {
            return false;
        }
    }
    return true;
}

// Stores the characters of long-name entry number k into lfn; false if malformed.
bool pick_lfn(WCHAR* lfn, const BYTE* e, UINT k, bool last) {
    UINT base = (k - 1) * 13;
    for(UINT j = 0; j < 13; j++) {
        WCHAR w = ld16(e + kLfnOffsets[j]);
        if(w == 0) {
            if(!last) {
                return false; // only the last entry may end early
            }
            if(base + j > FF_MAX_LFN) {
                return false;
            }
            lfn[base + j] = 0;
            return j > 0 || base > 0;
        }
        if(base + j >= FF_MAX_LFN) {
            return false;
        }
        lfn[base + j] = w;
    }
    if(last) {
        if(base + 13 > FF_MAX_LFN) {
            return false;
        }
        lfn[base + 13] = 0;
    }
    return true;
}

void put_lfn(const WCHAR* lfn, UINT len, BYTE* e, UINT k, BYTE sum, bool last) {
    memset(e, 0, DIR_ENTRY);
    e[LDIR_Ord] = (BYTE)(k | (last ? LLEF : 0));
    e[LDIR_Attr] = AM_LFN;
    e[LDIR_Chksum] = sum;
    UINT base = (k - 1) * 13;
    for(UINT j = 0; j < 13; j++) {
        UINT idx = base + j;
        WCHAR w = idx < len ? lfn[idx] : idx == len ? 0 : 0xFFFF;
        st16(e + kLfnOffsets[j], w);
    }
}

bool sfn_invalid(WCHAR c) {
    return c == '+' || c == ',' || c == ';' || c == '=' || c == '[' || c == ']' || c == 0x7F;
}

// Scans the short names of the directory: whether sfn exists as it is, and which numeric tails of
// its basis are taken (bit n of fs->dirbuf for "~n").
FRESULT scan_tails(DIR* dp, const BYTE* sfn, bool* exact) {
    FATFS* fs = dp->obj.fs;
    BYTE* used = fs->dirbuf;
    memset(used, 0, sizeof(fs->dirbuf));
    *exact = false;
    UINT blen = 8;
    while(blen && sfn[blen - 1] == ' ') {
        blen--;
    }
    FRESULT res = fat_dir_sdi(dp, 0);
    while(res == FR_OK) {
        BYTE* e;
        res = fat_dir_entry(dp, &e, false);
        if(res != FR_OK) {
            break;
        }
        if(e[0] == 0) {
            return FR_OK;
        }
        BYTE a = e[DIR_Attr] & AM_MASK;
        if(e[0] != DDEM && a != AM_LFN && !(a & AM_VOL)) {
            if(!memcmp(e, sfn, 11)) {
                *exact = true;
            }
            if(!memcmp(e + 8, sfn + 8, 3)) {
                int tilde = -1;
                for(int i = 7; i >= 0; i--) {
                    if(e[i] == '~') {
                        tilde = i;
                        break;
                    }
                }
                if(tilde >= 0) {
                    DWORD num = 0;
                    UINT digits = 0;
                    UINT i = (UINT)tilde + 1;
                    while(i < 8 && e[i] >= '0' && e[i] <= '9') {
                        num = num * 10 + (e[i] - '0');
                        digits++;
                        i++;
                    }
                    bool rest_blank = true;
                    for(; i < 8; i++) {
                        rest_blank = rest_blank && e[i] == ' ';
                    }
                    UINT want = blen < 7 - digits ? blen : 7 - digits;
                    if(digits && rest_blank && (UINT)tilde == want && !memcmp(e, sfn, want) &&
                       num < kTailBits) {
                        used[num / 8] |= (BYTE)(1u << (num % 8));
                    }
                }
            }
        }
        res = fat_dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_OK : res;
}

void apply_tail(BYTE* sfn, const BYTE* basis, DWORD num) {
    char digits[8];
    UINT d = 0;
    do {
        digits[d++] = (char)('0' + num % 10);
        num /= 10;
    } while(num);
    UINT blen = 8;
    while(blen && basis[blen - 1] == ' ') {
        blen--;
    }
    UINT keep = blen < 7 - d ? blen : 7 - d;
    memcpy(sfn, basis, 11);
    UINT i = keep;
    sfn[i++] = '~';
    while(d) {
        sfn[i++] = (BYTE)digits[--d];
    }
    while(i < 8) {
        sfn[i++] = ' ';
    }
}

} // namespace

void fat_make_sfn(DIR* dp, UINT len) {
    const WCHAR* lfn = dp->obj.fs->lfnbuf;
    BYTE* sfn = dp->fn;
    memset(sfn, ' ', 11);
    BYTE flags = 0;
    bool lossy = false;
    UINT si = 0;
    while(si < len && (lfn[si] == ' ' || lfn[si] == '.')) {
        si++;
    }
    if(si) {
        lossy = true;
    }
    UINT ext_pos = len;
    for(UINT i = len; i > si; i--) {
        if(lfn[i - 1] == '.') {
            ext_pos = i - 1;
            break;
        }
    }
    bool lower[2] = {false, false}, upper[2] = {false, false};
    UINT n[2] = {0, 0};
    for(UINT part = 0; part < 2; part++) {
        UINT from = part ? ext_pos + 1 : si;
        UINT to = part ? len : ext_pos;
        UINT cap = part ? 3 : 8;
        for(UINT k = from; k < to; k++) {
            WCHAR c = lfn[k];
            if(c == ' ' || c == '.') {
                lossy = true;
                continue;
            }
            if(n[part] >= cap) {
                lossy = true;
                break;
            }
            BYTE out;
            if(c >= 0x80 || sfn_invalid(c)) {
                out = '_';
                lossy = true;
            } else if(c >= 'a' && c <= 'z') {
                out = (BYTE)(c - 32);
                lower[part] = true;
            } else {
                if(c >= 'A' && c <= 'Z') {
                    upper[part] = true;
                }
                out = (BYTE)c;
            }
            sfn[(part ? 8 : 0) + n[part]++] = out;
        }
    }
    if(n[0] == 0) {
        sfn[0] = '_';
        lossy = true;
    }
    if(lossy) {
        flags = NS_LOSS | NS_LFN;
    } else if((lower[0] && upper[0]) || (lower[1] && upper[1])) {
        flags = NS_LFN;
    } else {
        if(lower[0]) {
            flags |= NS_BODY;
        }
        if(lower[1]) {
            flags |= NS_EXT;
        }
    }
    dp->fn[NSFLAG] = flags;
}

FRESULT fatdir_read(DIR* dp, bool label) {
    FATFS* fs = dp->obj.fs;
    BYTE ord = 0xFF, sum = 0xFF;
    DWORD blk = 0;
    FRESULT res = FR_NO_FILE;
    while(dp->sect) {
        BYTE* e;
        res = fat_dir_entry(dp, &e, false);
        if(res != FR_OK) {
            return res;
        }
        BYTE c = e[0];
        if(c == 0) {
            return FR_NO_FILE;
        }
        BYTE a = e[DIR_Attr] & AM_MASK;
        if(label) {
            if(c != DDEM && a != AM_LFN && (a & ~AM_ARC) == AM_VOL) {
                dp->blk_ofs = dp->dptr;
                return FR_OK;
            }
        } else if(c == DDEM || (a != AM_LFN && (c == '.' || (a & AM_VOL)))) {
            ord = 0xFF;
        } else if(a == AM_LFN) {
            bool last = false;
            if(c & LLEF) {
                BYTE k = c & 0x3F;
                if(k >= 1 && k <= 20) {
                    sum = e[LDIR_Chksum];
                    ord = k;
                    blk = dp->dptr;
                    last = true;
                } else {
                    ord = 0xFF;
                }
            }
            if(ord != 0xFF && (c & 0x3F) == ord && e[LDIR_Chksum] == sum && ld16(e + LDIR_FstClusLO) == 0 &&
               pick_lfn(fs->lfnbuf, e, ord, last)) {
                ord--;
            } else {
                ord = 0xFF;
            }
        } else {
            bool chain_ok = ord == 0 && sum == fat_sfn_sum(e);
            if(!chain_ok) {
                fs->lfnbuf[0] = 0;
            }
            dp->blk_ofs = chain_ok ? blk : dp->dptr;
            dp->obj.attr = a;
            return FR_OK;
        }
        res = fat_dir_next(dp, false);
        if(res != FR_OK) {
            return res;
        }
    }
    return FR_NO_FILE;
}

FRESULT fatdir_find(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    const WCHAR* target = fs->lfnbuf;
    UINT tlen = wlen(target);
    BYTE ord = 0xFF, sum = 0xFF;
    bool match = false;
    DWORD blk = 0;
    FRESULT res = fat_dir_sdi(dp, 0);
    while(res == FR_OK) {
        BYTE* e;
        res = fat_dir_entry(dp, &e, false);
        if(res != FR_OK) {
            return res;
        }
        BYTE c = e[0];
        if(c == 0) {
            return FR_NO_FILE;
        }
        BYTE a = e[DIR_Attr] & AM_MASK;
        if(c == DDEM || (a != AM_LFN && (c == '.' || (a & AM_VOL)))) {
            ord = 0xFF;
        } else if(a == AM_LFN) {
            if(c & LLEF) {
                BYTE k = c & 0x3F;
                if(k >= 1 && k <= 20) {
                    sum = e[LDIR_Chksum];
                    ord = k;
                    blk = dp->dptr;
                    match = (UINT)(k - 1) * 13 < tlen && tlen <= (UINT)k * 13;
                } else {
                    ord = 0xFF;
                }
            }
            if(ord != 0xFF && (c & 0x3F) == ord && e[LDIR_Chksum] == sum) {
                if(match) {
                    match = cmp_lfn(target, tlen, e, ord);
                }
                ord--;
            } else {
                ord = 0xFF;
            }
        } else {
            bool chain_ok = ord == 0 && sum == fat_sfn_sum(e);
            bool found = chain_ok && match;
            if(!found) {
                WCHAR sname[13];
                UINT slen = decode_sfn(e, sname, false);
                found = same_name(sname, slen, target, tlen);
            }
            if(found) {
                // read the entries again so that fs->lfnbuf holds the name as stored
                DWORD sfn_ofs = dp->dptr;
                res = fat_dir_sdi(dp, chain_ok ? blk : sfn_ofs);
                if(res == FR_OK) {
                    res = fatdir_read(dp, false);
                }
                if(res == FR_OK && dp->dptr != sfn_ofs) {
                    res = FR_INT_ERR;
                }
                return res;
            }
            ord = 0xFF;
        }
        res = fat_dir_next(dp, false);
    }
    return res;
}

FRESULT fatdir_register(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    const WCHAR* lfn = fs->lfnbuf;
    UINT len = wlen(lfn);
    BYTE flags = dp->fn[NSFLAG];
    BYTE basis[11];
    memcpy(basis, dp->fn, 11);
    BYTE sfn[11];
    memcpy(sfn, basis, 11);
    bool exact;
    FRESULT res = scan_tails(dp, basis, &exact);
    if(res != FR_OK) {
        return res;
    }
    if((flags & NS_LOSS) || exact) {
        flags |= NS_LFN;
        DWORD num = 0;
        for(DWORD i = 1; i < kTailBits; i++) {
            if(!(fs->dirbuf[i / 8] & (1u << (i % 8)))) {
                num = i;
                break;
            }
        }
        if(num) {
            apply_tail(sfn, basis, num);
        } else {
            // every small number is taken: try larger ones one by one
            for(num = kTailBits; num < 1000000; num++) {
                apply_tail(sfn, basis, num);
                res = scan_tails(dp, sfn, &exact);
                if(res != FR_OK) {
                    return res;
                }
                if(!exact) {
                    break;
                }
            }
            if(num >= 1000000) {
                return FR_DENIED;
            }
        }
    }
    UINT n_lfn = (flags & NS_LFN) ? (len + 12) / 13 : 0;
    res = fat_dir_alloc(dp, n_lfn + 1);
    if(res != FR_OK) {
        return res;
    }
    DWORD start = dp->dptr - n_lfn * DIR_ENTRY;
    if(n_lfn) {
        res = fat_dir_sdi(dp, start);
        BYTE sum = fat_sfn_sum(sfn);
        for(UINT k = n_lfn; k >= 1 && res == FR_OK; k--) {
            BYTE* e;
            res = fat_dir_entry(dp, &e, true);
            if(res == FR_OK) {
                put_lfn(lfn, len, e, k, sum, k == n_lfn);
                res = fat_dir_next(dp, false);
            }
        }
        if(res != FR_OK) {
            return res;
        }
    }
    BYTE* e;
    res = fat_dir_entry(dp, &e, true);
    if(res != FR_OK) {
        return res;
    }
    DWORD tm = fat_now();
    memset(e, 0, DIR_ENTRY);
    memcpy(e, sfn, 11);
    e[DIR_Attr] = AM_ARC;
    if(!(flags & NS_LFN)) {
        e[DIR_NTres] = (BYTE)(((flags & NS_BODY) ? 0x08 : 0) | ((flags & NS_EXT) ? 0x10 : 0));
    }
    st32(e + DIR_CrtTime, tm);
    st32(e + DIR_ModTime, tm);
    st16(e + DIR_LstAccDate, (WORD)(tm >> 16));
    dp->blk_ofs = start;
    dp->obj.attr = AM_ARC;
    return FR_OK;
}

FRESULT fatdir_remove(DIR* dp) {
    DWORD last = dp->dptr;
    FRESULT res = fat_dir_sdi(dp, dp->blk_ofs);
    while(res == FR_OK) {
        BYTE* e;
        res = fat_dir_entry(dp, &e, true);
        if(res != FR_OK) {
            break;
        }
        e[0] = DDEM;
        if(dp->dptr >= last) {
            break;
        }
        res = fat_dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

void fatdir_get_fileinfo(DIR* dp, FILINFO* fno) {
    FATFS* fs = dp->obj.fs;
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    BYTE* e;
    if(fat_dir_entry(dp, &e, false) != FR_OK) {
        return;
    }
    WCHAR sname[13];
    UINT slen = decode_sfn(e, sname, false);
    fat_utf16_to_utf8(sname, slen, fno->altname, sizeof(fno->altname));
    if(fs->lfnbuf[0]) {
        fat_utf16_to_utf8(fs->lfnbuf, wlen(fs->lfnbuf), fno->fname, sizeof(fno->fname));
    } else {
        slen = decode_sfn(e, sname, true);
        fat_utf16_to_utf8(sname, slen, fno->fname, sizeof(fno->fname));
    }
    fno->fattrib = e[DIR_Attr] & AM_MASK;
    fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld32(e + DIR_FileSize);
    fno->fdate = ld16(e + DIR_ModDate);
    fno->ftime = ld16(e + DIR_ModTime);
}
