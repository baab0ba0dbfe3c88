// crc32_calc_buffer must give the same values as Python's zlib.crc32 over the same files.

#include "oracle/oracle_files.h"
#include "toolbox/crc32_calc.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

using namespace oracle;

// The CRC of each file by python3's zlib, one decimal value per line; empty when python3 failed.
std::vector<uint32_t> python_crcs(const std::vector<fs::path>& files) {
    std::string command = "python3 -c 'import sys, zlib\n"
                          "for name in sys.argv[1:]:\n"
                          "    print(zlib.crc32(open(name, \"rb\").read()))'";
    for(const fs::path& file : files) {
        command += " '" + file.string() + "'";
    }
    std::vector<uint32_t> crcs;
    FILE* pipe = popen(command.c_str(), "r");
    if(!pipe) {
        return crcs;
    }
    unsigned long value = 0;
    while(fscanf(pipe, "%lu", &value) == 1) {
        crcs.push_back(static_cast<uint32_t>(value));
    }
    if(pclose(pipe) != 0) {
        crcs.clear();
    }
    return crcs;
}

TEST(Crc32OracleTest, MatchesPythonZlibOnFiles) {
    const TempDir temp("crc32_oracle");
    const fs::path& dir = temp.path;

    std::vector<Bytes> contents = {Bytes{}, Bytes{0}, Bytes(513, 0xFF), read_file(__FILE__)};
    for(size_t size : {1u, 7u, 511u, 512u, 513u, 4096u, 100000u, 1u << 20}) {
        contents.push_back(random_bytes(size, 21 + (uint32_t)contents.size()));
    }
    std::vector<fs::path> files;
    for(size_t i = 0; i < contents.size(); i++) {
        files.push_back(dir / ("file" + std::to_string(i)));
        write_file(files.back(), contents[i]);
    }

    const std::vector<uint32_t> expected = python_crcs(files);
    ASSERT_EQ(expected.size(), files.size()) << "python3 did not report every file";
    for(size_t i = 0; i < files.size(); i++) {
        const Bytes data = read_file(files[i]);
        EXPECT_EQ(crc32_calc_buffer(0, data.data(), data.size()), expected[i]) << "size " << data.size();
        // In 512-byte chunks, as files are read on the device.
        uint32_t crc = 0;
        for(size_t offset = 0; offset < data.size(); offset += 512) {
            crc = crc32_calc_buffer(crc, data.data() + offset, std::min<size_t>(512, data.size() - offset));
        }
        EXPECT_EQ(crc, expected[i]) << "size " << data.size() << " in chunks";
    }
}

} // namespace
