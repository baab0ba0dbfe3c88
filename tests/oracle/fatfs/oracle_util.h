#pragma once
// Helpers for checking the file-system layer against Debian's own tools: shell commands, a test
// tree on the host, and the same tree as seen through the library.

#include <cstdint>
#include <map>
#include <string>

// Runs a shell command; returns its exit status, with standard output and error in *output.
int oracle_run(const std::string& command, std::string* output = nullptr);

// Fails the test (not skips) when a tool is missing, naming the Debian package that has it.
void oracle_require_tool(const std::string& tool, const std::string& package);

// A folder under the system's temporary folder, removed with its contents at the end.
class OracleTempDir {
  public:
    OracleTempDir();
    ~OracleTempDir();
    const std::string& path() const {
        return path_;
    }
    std::string file(const std::string& name) const {
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};

// Path relative to the tree's root -> file contents, or "<dir>" for a folder.
using OracleTree = std::map<std::string, std::string>;

// Writes the test tree under root: long and non-ASCII names, nested and empty folders, empty
// files, odd sizes and a folder with many_files entries.
OracleTree oracle_make_tree(const std::string& root, int many_files);
OracleTree oracle_host_tree(const std::string& root);
// The tree under a folder of a mounted volume ("1:/tree"), read with f_opendir/f_read.
OracleTree oracle_volume_tree(const std::string& folder);
// Empty when equal, else a short description of the first differences.
std::string oracle_tree_diff(const OracleTree& expect, const OracleTree& actual);

std::string quote(const std::string& s);
// Copies sectors [start, start + count) of an image into a file of their own (sparse).
void oracle_extract(const std::string& image, uint32_t start, uint32_t count, const std::string& out);
