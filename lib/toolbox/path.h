#pragma once
// Joining and splitting paths. All paths use "/" as separator; a null argument is a broken invariant.

#include "core/zeli_string.h"

// Trims spaces, tabs, CR and LF at both ends, then every trailing "/" (so "/" alone becomes empty).
void path_cleanup(ZeliString* path);

// Cleans `path`, then appends "/" and `suffix` with spaces, tabs, CR and LF trimmed at both ends and then
// "/" trimmed at both ends (an empty suffix appends a lone "/").
void path_append(ZeliString* path, const char* suffix);

// Sets `out_path` to `path` and appends `suffix` as path_append does.
void path_concat(const char* path, const char* suffix, ZeliString* out_path);

// Sets `dirname` to `path`, cleaned, cut before its last "/"; a path without "/" is left whole.
void path_extract_dirname(const char* path, ZeliString* dirname);
