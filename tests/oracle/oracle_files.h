#pragma once
// Files and commands for the tests that check us against outside tools.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace oracle {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const Bytes& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::string quote(const std::string& word) {
    std::string out = "'";
    for(char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs a shell command line and returns its exit status (-1 when it did not exit normally).
inline int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh temporary folder, removed with the object.
struct TempDir {
    fs::path path;
    explicit TempDir(const char* prefix) {
        std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
        if(!mkdtemp(pattern.data())) {
            ADD_FAILURE() << "cannot create a temporary folder";
        }
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

inline Bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for(auto& byte : data) {
        byte = static_cast<uint8_t>(random());
    }
    return data;
}

// Text-like data with repeats, runs and noise.
inline Bytes mixed_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    const std::string words[] = {"resources ", "update ", "firmware ", "\n", "archive ", "0123 "};
    Bytes data;
    while(data.size() < size) {
        const uint32_t choice = random() % 5;
        if(choice < 3) {
            const std::string& word = words[random() % 6];
            data.insert(data.end(), word.begin(), word.end());
        } else if(choice == 3) {
            data.insert(data.end(), random() % 300, static_cast<uint8_t>(random()));
        } else {
            const Bytes noise = random_bytes(random() % 64, static_cast<uint32_t>(random()));
            data.insert(data.end(), noise.begin(), noise.end());
        }
    }
    data.resize(size);
    return data;
}

} // namespace oracle
