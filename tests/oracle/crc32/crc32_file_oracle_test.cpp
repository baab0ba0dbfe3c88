// crc32_calc_file over files on a card image must give the values of Python's zlib.crc32 over the same
// files on the host.

#include "applications/services/storage/storage_test.h"
#include "oracle/oracle_files.h"

#include "toolbox/crc32_calc.h"

#include <stdio.h>

#include <string>
#include <vector>

namespace {

using namespace oracle;

TEST_F(StorageTest, Crc32FileMatchesPythonZlib) {
    make_card();
    TempDir dir("crc32_file_oracle");
    std::vector<std::string> names;
    std::string command = "python3 -c 'import sys, zlib\n"
                          "for name in sys.argv[1:]:\n"
                          "    print(zlib.crc32(open(name, \"rb\").read()))'";
    size_t index = 0;
    for(size_t size : {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{513}, size_t{4095},
                       size_t{70000}, size_t{1} << 20, size_t{3000001}}) {
        const Bytes data = index % 2 ? random_bytes(size, (uint32_t)size) : mixed_bytes(size, (uint32_t)size);
        const std::string name = "f" + std::to_string(index++) + ".bin";
        write_file(dir.path / name, data);
        put("/ext/crc/" + name, data);
        names.push_back(name);
        command += " " + quote((dir.path / name).string());
    }
    std::vector<uint32_t> expected;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    unsigned long value = 0;
    while(fscanf(pipe, "%lu", &value) == 1) {
        expected.push_back((uint32_t)value);
    }
    ASSERT_EQ(pclose(pipe), 0) << "python3 is missing";
    ASSERT_EQ(expected.size(), names.size());

    run([&](Storage* storage) {
        for(size_t i = 0; i < names.size(); i++) {
            File* file = storage_file_alloc(storage);
            ASSERT_TRUE(
                storage_file_open(file, ("/ext/crc/" + names[i]).c_str(), FSAM_READ, FSOM_OPEN_EXISTING));
            EXPECT_EQ(crc32_calc_file(file, nullptr, nullptr), expected[i]) << names[i];
            storage_file_free(file);
        }
    });
}

} // namespace
