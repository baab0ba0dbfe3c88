#pragma once
// The build's version record: what was built, from which commit, for which hardware target.

#include <stdbool.h>
#include <stdint.h>

#define VERSION_MAGIC 0xBE40u
#define VERSION_MAJOR 1u
#define VERSION_MINOR 1u
#define VERSION_TARGET 22u

typedef struct Version {
    uint16_t magic;
    uint8_t major;
    uint8_t minor;
    const char* git_hash;        // short commit hash
    const char* git_branch;      // branch name
    const char* build_date;      // year-month-day of the commit
    const char* version;         // human-readable version
    uint8_t target;              // hardware target number
    bool build_is_dirty;         // built from a modified source tree
    const char* firmware_origin; // release channel
    const char* git_origin;      // repository origin
} Version;

// This build's record (or the one given to version_report_as).
const Version* version_get(void);
// Reports `record` instead of this build's from now on (null: this build's again). For runs that must not
// depend on the commit they were built from (the host's reproducible runs); `record` stays valid meanwhile.
void version_report_as(const Version* record);

// One field of `version`; with no record, this build's own value.
const char* version_get_githash(const Version* version);
const char* version_get_gitbranch(const Version* version);
// The branch number text; always "0".
const char* version_get_gitbranchnum(const Version* version);
const char* version_get_builddate(const Version* version);
const char* version_get_version(const Version* version);
uint8_t version_get_target(const Version* version);
// With no record: false.
bool version_get_dirty_flag(const Version* version);
const char* version_get_firmware_origin(const Version* version);
const char* version_get_git_origin(const Version* version);
