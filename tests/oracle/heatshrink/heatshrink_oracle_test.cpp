// Streams made by hs-encode must decode to the original both with the independent heatshrink-ts decoder
// (node) and with hs-decode over our decoder.

#include "heatshrink_encoder.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Runs the words (each quoted for the shell) as a command and returns its exit status.
int run(std::initializer_list<std::string> words) {
    std::string command;
    for(const std::string& word : words) {
        command.append(" '").append(word).append("'");
    }
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class HeatshrinkOracleTest : public testing::Test {
  protected:
    void SetUp() override {
        // heatshrink-ts is installed into node_modules of the source or the build tree.
        std::string node_path;
        for(const char* variable : {"UPDATER_BINARY_DIR", "UPDATER_SOURCE_DIR"}) {
            if(const char* dir = getenv(variable)) {
                node_path += std::string(dir) + "/node_modules:";
            }
        }
        setenv("NODE_PATH", node_path.c_str(), 1);

        std::string pattern = (fs::temp_directory_path() / "heatshrink_oracle_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        fs::remove_all(dir_);
    }

    // Encodes `input` with hs-encode and checks both decoders; `header` adds the container header.
    void check_round_trip(const std::string& name, const Bytes& input, int window_sz2, int lookahead_sz2,
                          bool header = false) {
        SCOPED_TRACE(testing::Message() << name << " W " << window_sz2 << " L " << lookahead_sz2
                                        << (header ? " with header" : ""));
        const std::string plain = dir_ / (name + ".bin");
        const std::string packed = dir_ / (name + ".hs");
        const std::string by_ts = dir_ / (name + ".ts.out");
        const std::string by_ours = dir_ / (name + ".ours.out");
        write_file(plain, input);
        const std::string w = std::to_string(window_sz2);
        const std::string l = std::to_string(lookahead_sz2);
        if(header) {
            ASSERT_EQ(run({HS_ENCODE_PATH, "-w", w, "-l", l, "-H", plain, packed}), 0);
        } else {
            ASSERT_EQ(run({HS_ENCODE_PATH, "-w", w, "-l", l, plain, packed}), 0);
        }
        const Bytes encoded = read_file(packed);
        size_t skip = 0;
        if(header) {
            ASSERT_GE(encoded.size(), 7u);
            EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 7),
                      (Bytes{'H', 'S', 'D', 'S', HEATSHRINK_STREAM_HEADER_VERSION,
                             static_cast<uint8_t>(window_sz2), static_cast<uint8_t>(lookahead_sz2)}));
            skip = 7;
        }

        ASSERT_EQ(run({"node", HS_TS_DECODE_SCRIPT, w, l, packed, by_ts, std::to_string(skip)}), 0)
            << "node or the heatshrink-ts package is missing";
        EXPECT_EQ(read_file(by_ts), input) << "heatshrink-ts";

        if(header) {
            ASSERT_EQ(run({HS_DECODE_PATH, "-H", packed, by_ours}), 0);
        } else {
            ASSERT_EQ(run({HS_DECODE_PATH, "-w", w, "-l", l, packed, by_ours}), 0);
        }
        EXPECT_EQ(read_file(by_ours), input) << "hs-decode";
    }

    fs::path dir_;
};

TEST_F(HeatshrinkOracleTest, BothDecodersRestoreTheInputForSeveralParameters) {
    const std::pair<int, int> parameters[] = {{4, 3},  {5, 3},  {8, 4},  {9, 7},
                                              {11, 5}, {13, 3}, {14, 8}, {15, 14}};
    Bytes source_text = read_file(__FILE__);
    ASSERT_GT(source_text.size(), 1000u);
    const std::pair<std::string, Bytes> fixtures[] = {
        {"empty", Bytes{}},
        {"one", Bytes{0x5A}},
        {"zeros", Bytes(50000, 0)},
        {"random", random_bytes(20000, 11)},
        {"mixed", mixed_bytes(200000, 12)},
        {"source", source_text},
    };
    for(const auto& [window_sz2, lookahead_sz2] : parameters) {
        for(const auto& [name, data] : fixtures) {
            check_round_trip(name, data, window_sz2, lookahead_sz2);
        }
    }
}

TEST_F(HeatshrinkOracleTest, ContainerHeaderCarriesTheParameters) {
    const Bytes data = mixed_bytes(30000, 13);
    check_round_trip("header_8_4", data, 8, 4, true);
    check_round_trip("header_12_6", data, 12, 6, true);
    // Without -H the container is refused, not decoded from its header bytes on.
    const std::string packed = dir_ / "header_12_6.hs";
    const std::string out = dir_ / "without_h.out";
    EXPECT_EQ(run({HS_DECODE_PATH, "-w", "12", "-l", "6", packed, out}), 1);
    EXPECT_FALSE(fs::exists(out));
}

} // namespace
