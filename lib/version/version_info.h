#pragma once
// The texts the build takes from the source tree's git state, defined by the source file the build
// generates (see version_info.cmake).

#include <stdbool.h>

extern const char version_info_git_hash[];
extern const char version_info_git_branch[];
extern const char version_info_build_date[];
extern const char version_info_version[];
extern const bool version_info_dirty;
extern const char version_info_firmware_origin[];
extern const char version_info_git_origin[];
