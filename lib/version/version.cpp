/*
 * Holds this build's version record and answers questions about it. Most getters share one
 * fallback: a given record is read directly, while null means the record currently reported, which
 * version_report_as can replace. The dirty flag and the branch number do not use that fallback.
 */
#include "version/version.h"

#include "version/version_info.h"

static const Version version_record = {
    .magic = VERSION_MAGIC,
    .major = VERSION_MAJOR,
    .minor = VERSION_MINOR,
    .git_hash = version_info_git_hash,
    .git_branch = version_info_git_branch,
    .build_date = version_info_build_date,
    .version = version_info_version,
    .target = VERSION_TARGET,
    .build_is_dirty = version_info_dirty,
    .firmware_origin = version_info_firmware_origin,
    .git_origin = version_info_git_origin,
};

// Not null at any time: version_report_as turns null into the build's own record, so the getters
// can dereference it untested.
static const Version* reported = &version_record;

const Version* version_get(void) {
    return reported;
}

void version_report_as(const Version* record) {
    // Only the pointer is kept, so later changes to the caller's record show through.
    reported = record ? record : &version_record;
}

static const Version* or_own(const Version* version) {
    return version ? version : reported;
}

const char* version_get_githash(const Version* version) {
    return or_own(version)->git_hash;
}

const char* version_get_gitbranch(const Version* version) {
    return or_own(version)->git_branch;
}

const char* version_get_gitbranchnum(const Version* version) {
    (void)version;
    return "0";
}

const char* version_get_builddate(const Version* version) {
    return or_own(version)->build_date;
}

const char* version_get_version(const Version* version) {
    return or_own(version)->version;
}

uint8_t version_get_target(const Version* version) {
    return or_own(version)->target;
}

bool version_get_dirty_flag(const Version* version) {
    // Null gives false here even when the reported record is marked dirty.
    return version ? version->build_is_dirty : false;
}

const char* version_get_firmware_origin(const Version* version) {
    return or_own(version)->firmware_origin;
}

const char* version_get_git_origin(const Version* version) {
    return or_own(version)->git_origin;
}
