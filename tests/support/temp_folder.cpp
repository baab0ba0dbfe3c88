#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// The folder a process started for a death test makes its own folders in.
constexpr const char* kParentVariable = "UPDATER_TEST_PARENT_FOLDER";

struct Made {
    std::string path;
    std::string test;
};

// This process's folders that are still there, oldest first.
std::vector<Made>& made() {
    static std::vector<Made> folders;
    return folders;
}

// What the process that started this one published, before this one publishes its own.
const std::string& inherited_parent() {
    static const std::string parent = getenv(kParentVariable) ? getenv(kParentVariable) : "";
    return parent;
}

void publish_parent() {
    inherited_parent();
    if(made().empty()) {
        unsetenv(kParentVariable);
    } else {
        setenv(kParentVariable, made().front().path.c_str(), 1);
    }
}

std::string current_test() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "no test";
}

class LeftFolders : public testing::Environment {
  public:
    void TearDown() override {
        for(const Made& folder : made()) {
            ADD_FAILURE() << folder.test << " left " << folder.path << " behind";
            std::error_code ec;
            std::filesystem::remove_all(folder.path, ec);
        }
        made().clear();
        publish_parent();
    }
};

testing::Environment* const left_folders = testing::AddGlobalTestEnvironment(new LeftFolders);

} // namespace

std::string make_temp_folder(const char* prefix) {
    const std::string& parent = inherited_parent();
    const std::filesystem::path base =
        parent.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(parent);
    std::string path = (base / (std::string(prefix) + "-XXXXXX")).string();
    if(!mkdtemp(path.data())) {
        ADD_FAILURE() << "cannot create a temporary folder in " << base;
        return {};
    }
    made().push_back({path, current_test()});
    publish_parent();
    return path;
}

void remove_folder(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::erase_if(made(), [&](const Made& folder) { return folder.path == path; });
    publish_parent();
}
