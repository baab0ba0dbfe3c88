// crc32_calc_file on a simulated card: the value, the progress reports and the misuse.

#include "applications/services/storage/storage_test.h"
#include "test_data.h"

#include "toolbox/crc32_calc.h"

#include <zlib.h>

#include <vector>

namespace {

class Crc32FileTest : public StorageTest {
  protected:
    // The base fixture is set up first and the card is added on top, so each test body starts with
    // a card to put files on.
    void SetUp() override {
        StorageTest::SetUp();
        make_card();
    }
};

TEST_F(Crc32FileTest, WholeFileFromTheStartWithProgressAtEach512Bytes) {
    struct Case {
        size_t size;
        std::vector<int> reports;
    };
    // Each report is bytes read * 100 / size, rounded down, after a full 512-byte chunk. For 1300
    // bytes that is 51200 / 1300 = 39 and 102400 / 1300 = 78. A 100-byte file has no full chunk,
    // hence no report.
    const std::vector<Case> cases = {
        {0, {}},
        {100, {}},
        {1024, {50, 100}},
        {1300, {39, 78}}, // the last chunk is not a multiple of 512: no report for it
        {2048, {25, 50, 75, 100}},
    };
    for(const Case& c : cases) {
        // The size doubles as the seed, so the run body below can rebuild the same bytes without
        // sharing them.
        put("/ext/f" + std::to_string(c.size), test_pattern(c.size, (uint32_t)c.size));
    }
    run([&](Storage* storage) {
        for(const Case& c : cases) {
            const std::vector<uint8_t> data = test_pattern(c.size, (uint32_t)c.size);
            File* file = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(file, ("/ext/f" + std::to_string(c.size)).c_str(), FSAM_READ,
                                          FSOM_OPEN_EXISTING));
            // Not at the start: the CRC starts from 0 anyway.
            storage_file_seek(file, (uint32_t)(c.size / 2), true);
            std::vector<int> reports;
            const uint32_t crc = crc32_calc_file(
                file,
                [](uint8_t percent, void* context) {
                    // A lambda passed as a plain function pointer cannot capture, so the vector
                    // travels through the context pointer.
                    static_cast<std::vector<int>*>(context)->push_back(percent);
                },
                &reports);
            EXPECT_EQ(crc, (uint32_t)crc32(0, data.data(), (uInt)data.size())) << c.size;
            EXPECT_EQ(reports, c.reports) << c.size;
            // The first call has moved the file position, so an equal value here also needs a
            // rewind.
            EXPECT_EQ(crc32_calc_file(file, nullptr, nullptr), crc) << "again, without a callback";
            storage_file_free(file);
        }
    });
}

TEST_F(Crc32FileTest, AClosedFileIsMisuse) {
    FirmwareRun result = run_to_crash([](Storage* storage) {
        File* file = storage_file_alloc(storage);
        // The file is allocated but not opened, which must end in a failed check.
        crc32_calc_file(file, nullptr, nullptr);
    });
    EXPECT_TRUE(result.crashed);
    EXPECT_TRUE(result.console_has("[CRASH][Test] zeli_check failed")) << result.console;
}

} // namespace
