/*
 * Runs command-line tools and turns file trees into maps that can be compared. The tool check and
 * the sector copy both go through oracle_run, which hands a string to the shell, so paths must
 * pass through quote first. oracle_make_tree writes a tree to the host and records the same
 * entries in a map; the host and volume readers build such a map from what they find, and
 * oracle_tree_diff compares two of them. The volume reader uses the FatFs calls, so its volume
 * must be mounted beforehand.
 */
#include "oracle_util.h"

#include "fatfs/ff.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

// Inside single quotes the shell treats everything literally except the quote itself, which has to
// close the string, add an escaped quote and open it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for(char c : s) {
        if(c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

int oracle_run(const std::string& command, std::string* output) {
    // Exported, so that the settings reach every command of a pipeline or && chain. The UTF-8
    // locale lets non-ASCII names through, and MTOOLS_SKIP_CHECK stops mtools from refusing images
    // over their geometry.
    std::string full = "export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1; " + command + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if(!p) {
        return -1;
    }
    std::string out;
    char buf[4096];
    size_t n;
    // Read to the end before pclose, so that the command can write all its output and exit by
    // itself.
    while((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    int status = pclose(p);
    if(output) {
        *output = out;
    }
    // A shell ended by a signal has no exit status and gives -1, as a failed popen does; a command
    // that is not found gives the shell's 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void oracle_require_tool(const std::string& tool, const std::string& package) {
    std::string out;
    // The sbin folders are tried by path because they are often not in an ordinary user's PATH.
    int rc = oracle_run("command -v " + tool + " || test -x /usr/sbin/" + tool + " || test -x /sbin/" + tool,
                        &out);
    ASSERT_EQ(0, rc) << tool << " is missing: install the Debian package " << package;
}

OracleTempDir::OracleTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "fatfs-oracle-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `tmpl` then holds the real name.
    char* p = mkdtemp(tmpl.data());
    if(!p) {
        ADD_FAILURE() << "cannot create a temporary folder";
    }
    path_ = tmpl;
}

OracleTempDir::~OracleTempDir() {
    // With an error code remove_all reports failure instead of throwing, which in a destructor
    // would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {

void put(OracleTree& t, const std::string& root, const std::string& rel, const std::string& data) {
    fs::path p = fs::path(root) / rel;
    // Parents made here are not recorded in the map, so a folder that should be compared needs its
    // own call of `dir`.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    t[rel] = data;
}

void dir(OracleTree& t, const std::string& root, const std::string& rel) {
    fs::create_directories(fs::path(root) / rel);
    t[rel] = "<dir>";
}

} // namespace

OracleTree oracle_make_tree(const std::string& root, int many_files) {
    OracleTree t;
    dir(t, root, "nested");
    dir(t, root, "nested/level1");
    dir(t, root, "nested/level1/level2");
    dir(t, root, "nested/empty folder");
    dir(t, root, "many");
    put(t, root, "empty.txt", "");
    put(t, root, "one.bin", random_string(1, 1));
    // The sizes 511, 513 and 4097 lie one byte off the 512-byte sector and 4096.
    put(t, root, "odd 511.bin", random_string(511, 2));
    put(t, root, "odd_513.bin", random_string(513, 3));
    put(t, root, "odd-4097.bin", random_string(4097, 4));
    put(t, root, "big file 100003.bin", random_string(100003, 5));
    put(t, root, "A long file name with spaces and more words.txt", "long\n");
    put(t, root, "ünïcödé naïve résumé.txt", "unicode\n");
    put(t, root, "MixedCase.Txt", "mixed\n");
    put(t, root, "UPPER.TXT", "upper\n");
    put(t, root, "lower.txt", "lower\n");
    put(t, root, "name.with.many.dots.tar.gz", random_string(77, 6));
    put(t, root, "nested/level1/level2/deep file.dat", random_string(12345, 7));
    put(t, root, "nested/level1/empty", "");
    for(int i = 0; i < many_files; i++) {
        char name[64];
        // Padding to four digits makes the order of names the order of numbers.
        snprintf(name, sizeof(name), "many/%04d-entry.txt", i);
        put(t, root, name, std::string("entry ") + std::to_string(i) + "\n");
    }
    return t;
}

OracleTree oracle_host_tree(const std::string& root) {
    OracleTree t;
    for(const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        if(e.is_directory()) {
            t[rel] = "<dir>";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            t[rel] = ss.str();
        }
    }
    return t;
}

namespace {

void walk(const std::string& folder, const std::string& prefix, OracleTree& t) {
    DIR d;
    FRESULT r = f_opendir(&d, folder.c_str());
    EXPECT_EQ(FR_OK, r) << folder;
    if(r != FR_OK) {
        return;
    }
    std::vector<FILINFO> entries;
    for(;;) {
        FILINFO fi;
        r = f_readdir(&d, &fi);
        EXPECT_EQ(FR_OK, r) << folder;
        if(r != FR_OK || !fi.fname[0]) {
            break;
        }
        entries.push_back(fi);
    }
    // The folder is closed before its files are opened and its subfolders walked, so recursion
    // holds no open folder at any level.
    f_closedir(&d);
    for(const FILINFO& fi : entries) {
        // At the top the prefix is empty and no slash is put in front, so the keys match those of
        // the host tree.
        std::string rel = prefix.empty() ? fi.fname : prefix + "/" + fi.fname;
        std::string path = folder + "/" + fi.fname;
        if(fi.fattrib & AM_DIR) {
            t[rel] = "<dir>";
            walk(path, rel, t);
            continue;
        }
        FIL f;
        r = f_open(&f, path.c_str(), FA_READ);
        EXPECT_EQ(FR_OK, r) << path;
        if(r != FR_OK) {
            continue;
        }
        std::string data;
        char buf[8192];
        UINT br;
        // A read error ends the loop like the end of the file does; the size check after it then
        // shows the missing bytes.
        while(f_read(&f, buf, sizeof(buf), &br) == FR_OK && br) {
            data.append(buf, br);
        }
        EXPECT_EQ(fi.fsize, data.size()) << path;
        f_close(&f);
        t[rel] = data;
    }
}

} // namespace

OracleTree oracle_volume_tree(const std::string& folder) {
    OracleTree t;
    walk(folder, "", t);
    return t;
}

std::string oracle_tree_diff(const OracleTree& expect, const OracleTree& actual) {
    std::string out;
    int shown = 0;
    for(const auto& [k, v] : expect) {
        auto it = actual.find(k);
        if(it == actual.end()) {
            out += "missing: " + k + "\n";
        } else if(it->second != v) {
            out += "differs: " + k + " (" + std::to_string(v.size()) + " vs " +
                   std::to_string(it->second.size()) + " bytes)\n";
        } else {
            continue;
        }
        // Both loops share the count, so at most ten lines come out; the dots follow the tenth
        // even if it was the last.
        if(++shown == 10) {
            return out + "...\n";
        }
    }
    for(const auto& [k, v] : actual) {
        if(!expect.count(k)) {
            out += "unexpected: " + k + "\n";
            if(++shown == 10) {
                return out + "...\n";
            }
        }
    }
    return out;
}

void oracle_extract(const std::string& image, uint32_t start, uint32_t count, const std::string& out) {
    std::string log;
    int rc =
        oracle_run("dd if=" + quote(image) + " of=" + quote(out) + " bs=512 skip=" + std::to_string(start) +
                       " count=" + std::to_string(count) + " conv=sparse status=none",
                   &log);
    ASSERT_EQ(0, rc) << log;
}
