// The build step that turns the source tree's git state into the version texts, run on small throw-away
// repositories.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class VersionInfo : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "version-info-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base = pattern;
        tree = base + "/tree";
        std::filesystem::create_directories(tree);
    }
    void TearDown() override {
        std::filesystem::remove_all(base);
    }

    // Runs a shell command in the tree with a fixed identity and commit dates; git never looks above `base`.
    void sh(const std::string& command) {
        const std::string full = "cd '" + tree + "' && export GIT_CEILING_DIRECTORIES='" + base +
                                 "' GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t "
                                 "GIT_COMMITTER_EMAIL=t@t GIT_AUTHOR_DATE='2021-03-04T05:06:07+00:00' "
                                 "GIT_COMMITTER_DATE='2021-03-04T05:06:07+00:00' && { " +
                                 command + "; } >/dev/null 2>&1";
        ASSERT_EQ(std::system(full.c_str()), 0) << command;
    }
    std::string git_out(const std::string& args) {
        const std::string out = base + "/git.out";
        sh(std::string(GIT_EXECUTABLE_PATH) + " " + args + " > '" + out + "'");
        std::string text = read_text(out);
        while(!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return text;
    }
    void make_repo() {
        sh(std::string(GIT_EXECUTABLE_PATH) + " init -q -b main");
        sh("echo one > a.txt");
        sh(std::string(GIT_EXECUTABLE_PATH) + " add a.txt");
        sh(std::string(GIT_EXECUTABLE_PATH) + " commit -q -m first");
    }

    // Runs the generator and returns the generated source.
    std::string generate(const std::string& extra = "", const std::string& git = GIT_EXECUTABLE_PATH) {
        const std::string output = base + "/version_info.cpp";
        const std::string command = "GIT_CEILING_DIRECTORIES='" + base +
                                    "' '" CMAKE_EXECUTABLE "' -DSOURCE_DIR='" + tree + "' -DOUTPUT='" +
                                    output + "' -DGIT_EXECUTABLE='" + git + "' -DVERSION_FALLBACK=1.1-dev " +
                                    extra + " -P '" VERSION_INFO_SCRIPT "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return read_text(output);
    }

    // The generated definitions by name: "git_hash" -> "\"abcd1234\"", "dirty" -> "false".
    static std::map<std::string, std::string> fields(const std::string& source) {
        std::map<std::string, std::string> out;
        const std::regex line(R"(const (?:char|bool) version_info_(\w+)(?:\[\])? = (.*);)");
        for(std::sregex_iterator it(source.begin(), source.end(), line), end; it != end; ++it) {
            out[(*it)[1]] = (*it)[2];
        }
        return out;
    }

    std::string base;
    std::string tree;
};

} // namespace

TEST_F(VersionInfo, CleanTreeGivesCommitHashBranchAndCommitDate) {
    make_repo();
    const std::string head = git_out("rev-parse HEAD");
    auto f = fields(generate());
    EXPECT_EQ(f["git_hash"], "\"" + head.substr(0, 8) + "\"");
    EXPECT_EQ(f["git_branch"], "\"main\"");
    EXPECT_EQ(f["build_date"], "\"2021-03-04\"") << "the commit's date, not the day of the build";
    EXPECT_EQ(f["version"], "\"1.1-dev\"");
    EXPECT_EQ(f["dirty"], "false");
    EXPECT_EQ(f["firmware_origin"], "\"Custom\"");
    EXPECT_EQ(f["git_origin"], "\"unknown\"");
}

TEST_F(VersionInfo, SameCommitGivesTheSameSource) {
    make_repo();
    const std::string first = generate();
    // A second clone of the same commit, built later, gives the same texts.
    sh(std::string(GIT_EXECUTABLE_PATH) + " clone -q . ../clone");
    tree = base + "/clone";
    const std::string second = generate();
    auto a = fields(first);
    auto b = fields(second);
    for(const char* name : {"git_hash", "git_branch", "build_date", "version", "dirty"}) {
        EXPECT_EQ(a[name], b[name]) << name;
    }
}

TEST_F(VersionInfo, ChangedTrackedFileMarksTheBuildDirtyAndUntrackedFilesDoNot) {
    make_repo();
    sh("echo extra > untracked.txt");
    EXPECT_EQ(fields(generate())["dirty"], "false");
    sh("echo two >> a.txt");
    EXPECT_EQ(fields(generate())["dirty"], "true");
}

TEST_F(VersionInfo, TagDetachedHeadAndOriginWithCredentials) {
    make_repo();
    sh(std::string(GIT_EXECUTABLE_PATH) + " tag v2.0.1");
    sh(std::string(GIT_EXECUTABLE_PATH) + " remote add origin https://user:secret@example.invalid/fw.git");
    sh(std::string(GIT_EXECUTABLE_PATH) + " checkout -q --detach");
    auto f = fields(generate());
    EXPECT_EQ(f["version"], "\"v2.0.1\"");
    EXPECT_EQ(f["git_branch"], "\"detached\"");
    EXPECT_EQ(f["git_origin"], "\"https://example.invalid/fw.git\"");

    // An explicit version text wins over the tag.
    EXPECT_EQ(fields(generate("-DVERSION_TEXT=3.0-rc1 -DFIRMWARE_ORIGIN=Release"))["version"], "\"3.0-rc1\"");
    EXPECT_EQ(fields(generate("-DFIRMWARE_ORIGIN=Release"))["firmware_origin"], "\"Release\"");
}

TEST_F(VersionInfo, QuotesInABranchNameAreEscaped) {
    make_repo();
    sh(std::string(GIT_EXECUTABLE_PATH) + " checkout -q -b 'we\"ird'");
    EXPECT_EQ(fields(generate())["git_branch"], R"("we\"ird")");
}

TEST_F(VersionInfo, WithoutGitOrOutsideARepositoryTheTextsFallBack) {
    make_repo();
    struct Case {
        const char* what;
        bool inside_repo;
        std::string git;
    };
    for(const Case& c : {Case{"no git program", true, base + "/no-such-git"},
                         Case{"not a repository", false, GIT_EXECUTABLE_PATH}}) {
        if(!c.inside_repo) {
            std::filesystem::remove_all(tree + "/.git");
        }
        auto f = fields(generate("", c.git));
        EXPECT_EQ(f["git_hash"], "\"unknown\"") << c.what;
        EXPECT_EQ(f["git_branch"], "\"unknown\"") << c.what;
        EXPECT_EQ(f["build_date"], "\"0000-00-00\"") << c.what;
        EXPECT_EQ(f["version"], "\"1.1-dev\"") << c.what;
        EXPECT_EQ(f["dirty"], "false") << c.what;
        EXPECT_EQ(f["git_origin"], "\"unknown\"") << c.what;
    }
}

TEST_F(VersionInfo, UnchangedTextsLeaveTheGeneratedFileAlone) {
    make_repo();
    generate();
    const std::string output = base + "/version_info.cpp";
    const auto before = std::filesystem::last_write_time(output);
    std::filesystem::last_write_time(output, before - std::chrono::hours(1));
    const auto backdated = std::filesystem::last_write_time(output);
    generate();
    EXPECT_EQ(std::filesystem::last_write_time(output), backdated) << "an unchanged tree rebuilds nothing";
    sh("echo two >> a.txt");
    generate();
    EXPECT_NE(std::filesystem::last_write_time(output), backdated);
}
