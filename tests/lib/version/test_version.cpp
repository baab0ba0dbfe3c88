// The build's version record and its accessors.

#include "version/version.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

TEST(Version, RecordCarriesTheFixedFieldsAndTheBuildTexts) {
    const Version* v = version_get();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    EXPECT_EQ(v->target, 22);
    // The build of this test comes from a git tree or falls back; either way the texts have their form.
    EXPECT_TRUE(std::regex_match(v->git_hash, std::regex("[0-9a-f]{8}|unknown"))) << v->git_hash;
    EXPECT_TRUE(std::regex_match(v->build_date, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}"))) << v->build_date;
    EXPECT_STRNE(v->git_branch, "");
    EXPECT_STRNE(v->version, "");
    EXPECT_STRNE(v->firmware_origin, "");
    EXPECT_STRNE(v->git_origin, "");
}

// Without a record the accessors read the build's own, except the dirty flag, which is then false whatever
// the build's own says.
TEST(Version, WithoutARecordTheAccessorsReadTheBuildsOwn) {
    const Version* own = version_get();
    EXPECT_EQ(version_get_githash(nullptr), own->git_hash);
    EXPECT_EQ(version_get_gitbranch(nullptr), own->git_branch);
    EXPECT_EQ(version_get_builddate(nullptr), own->build_date);
    EXPECT_EQ(version_get_version(nullptr), own->version);
    EXPECT_EQ(version_get_target(nullptr), 22);
    EXPECT_EQ(version_get_firmware_origin(nullptr), own->firmware_origin);
    EXPECT_EQ(version_get_git_origin(nullptr), own->git_origin);
    const Version dirty = {.build_is_dirty = true};
    EXPECT_TRUE(version_get_dirty_flag(&dirty));
    EXPECT_FALSE(version_get_dirty_flag(nullptr));
}

TEST(Version, BranchNumberIsAlwaysZero) {
    const Version other = {.git_branch = "release"};
    EXPECT_STREQ(version_get_gitbranchnum(&other), "0");
    EXPECT_STREQ(version_get_gitbranchnum(nullptr), "0");
}
