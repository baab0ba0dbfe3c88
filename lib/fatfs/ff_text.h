#pragma once
// Name handling that users of the FAT layer need to compare paths the way the file system does.

#include "fatfs/ff.h"

// The upper-case form of a UTF-16 code unit, as the file system compares names.
WCHAR fat_upcase(WCHAR c);
// Decodes one code point from UTF-8 and advances `*p` past it; 0xFFFFFFFF for a malformed sequence.
DWORD fat_utf8_next(const char** p);
