// The device folder and the file-backed backup SRAM and OTP area.

#include "periph_fixture.h"

#include "backup_sram.h"
#include "otp.h"

#include <cstring>

using DeviceFolder = DeviceFolderTest;

TEST_F(DeviceFolder, IsCreatedWithItsParentsAndNamesItsFiles) {
    const std::string nested = folder + "/a/b/device";
    hostdev_set_folder(nested.c_str());
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_STREQ(hostdev_get_folder(), nested.c_str());
    EXPECT_EQ(hostdev_path("otp.bin"), nested + "/otp.bin");
}

TEST(DeviceFolderUnset, APathWithoutAFolderIsAHostFailure) {
    // This style runs the test alone in a fresh process, where no folder has been set yet.
    const std::string saved = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(hostdev_path("otp.bin"), "no device folder set");
    GTEST_FLAG_SET(death_test_style, saved);
}

TEST_F(DeviceFolder, AFileInThePlaceOfTheFolderIsAHostFailure) {
    write_file("plain", {1, 2, 3});
    const std::string path = folder + "/plain";
    EXPECT_DEATH(hostdev_set_folder(path.c_str()), "cannot use .*plain as the device folder");
}

using BackupSram = DeviceFolderTest;

TEST_F(BackupSram, MissingFileReadsAsZeros) {
    std::vector<uint8_t> all(BACKUP_SRAM_SIZE, 0xAA);
    backup_sram_read(0, all.data(), all.size());
    EXPECT_EQ(all, std::vector<uint8_t>(BACKUP_SRAM_SIZE, 0));
    EXPECT_FALSE(file_exists(BACKUP_SRAM_FILE)) << "reading alone writes nothing";
}

TEST_F(BackupSram, WritesGoThroughToTheFileAndTheNextPowerOnSeesThem) {
    const uint8_t record[4] = {0x05, 0x00, 0x0B, 0xB0};
    backup_sram_write(0, record, sizeof(record));
    const uint8_t tail[2] = {0x11, 0x22};
    backup_sram_write(BACKUP_SRAM_SIZE - 2, tail, sizeof(tail));

    std::vector<uint8_t> on_disk = file_bytes(BACKUP_SRAM_FILE);
    ASSERT_EQ(on_disk.size(), BACKUP_SRAM_SIZE);
    EXPECT_EQ(0, memcmp(on_disk.data(), record, sizeof(record)));
    EXPECT_EQ(on_disk[BACKUP_SRAM_SIZE - 2], 0x11);
    EXPECT_EQ(on_disk[BACKUP_SRAM_SIZE - 1], 0x22);

    // Change the file behind the model's back: only a new power-on reads it again.
    on_disk[4] = 0x77;
    write_file(BACKUP_SRAM_FILE, on_disk);
    uint8_t got[5];
    backup_sram_read(0, got, sizeof(got));
    EXPECT_EQ(got[4], 0x00);
    power_on();
    backup_sram_read(0, got, sizeof(got));
    EXPECT_EQ(0, memcmp(got, record, sizeof(record)));
    EXPECT_EQ(got[4], 0x77);
}

TEST_F(BackupSram, AShortFileIsPaddedWithZeros) {
    write_file(BACKUP_SRAM_FILE, {9, 8, 7});
    power_on();
    uint8_t got[4];
    backup_sram_read(0, got, sizeof(got));
    EXPECT_EQ(got[0], 9);
    EXPECT_EQ(got[2], 7);
    EXPECT_EQ(got[3], 0);
}

TEST_F(BackupSram, AccessOutsideTheSramIsAHostFailure) {
    uint8_t byte = 0;
    EXPECT_DEATH(backup_sram_write(BACKUP_SRAM_SIZE, &byte, 1), "outside its 2048 bytes");
    EXPECT_DEATH(backup_sram_read(BACKUP_SRAM_SIZE - 1, &byte, 2), "outside its 2048 bytes");
}

using Otp = DeviceFolderTest;

static std::vector<uint8_t> line_of(uint8_t value) {
    return std::vector<uint8_t>(OTP_LINE_SIZE, value);
}

TEST_F(Otp, MissingFileReadsAsErased) {
    std::vector<uint8_t> all(OTP_SIZE, 0);
    otp_read(0, all.data(), all.size());
    EXPECT_EQ(all, std::vector<uint8_t>(OTP_SIZE, 0xFF));
    for(size_t line = 0; line < OTP_LINES; line++) {
        EXPECT_FALSE(otp_is_line_programmed(line)) << line;
    }
}

TEST_F(Otp, ProgrammedLinesGoThroughToTheFileAndStayProgrammed) {
    std::vector<uint8_t> two_lines(2 * OTP_LINE_SIZE);
    for(size_t i = 0; i < two_lines.size(); i++) {
        two_lines[i] = (uint8_t)i;
    }
    otp_program(OTP_LINE_SIZE * 3, two_lines.data(), two_lines.size());
    // A line programmed with all ones is still used up.
    otp_program(OTP_LINE_SIZE * 7, line_of(0xFF).data(), OTP_LINE_SIZE);

    const std::vector<uint8_t> on_disk = file_bytes(OTP_FILE);
    ASSERT_EQ(on_disk.size(), OTP_SIZE + 4);
    EXPECT_EQ(0, memcmp(on_disk.data() + 3 * OTP_LINE_SIZE, two_lines.data(), two_lines.size()));
    const uint32_t mask = on_disk[OTP_SIZE] | on_disk[OTP_SIZE + 1] << 8 | on_disk[OTP_SIZE + 2] << 16 |
                          (uint32_t)on_disk[OTP_SIZE + 3] << 24;
    EXPECT_EQ(mask, (1u << 3) | (1u << 4) | (1u << 7));

    power_on();
    std::vector<uint8_t> back(two_lines.size());
    otp_read(OTP_LINE_SIZE * 3, back.data(), back.size());
    EXPECT_EQ(back, two_lines);
    EXPECT_TRUE(otp_is_line_programmed(3));
    EXPECT_TRUE(otp_is_line_programmed(4));
    EXPECT_TRUE(otp_is_line_programmed(7));
    EXPECT_FALSE(otp_is_line_programmed(5));
    EXPECT_DEATH(otp_program(OTP_LINE_SIZE * 7, line_of(0x00).data(), OTP_LINE_SIZE), "line 7 is already");
}

TEST_F(Otp, AnAreaWrittenByAToolAloneMarksItsWrittenLines) {
    std::vector<uint8_t> area(OTP_SIZE, 0xFF);
    area[OTP_LINE_SIZE * 2 + 5] = 0x13;
    write_file(OTP_FILE, area);
    power_on();
    EXPECT_TRUE(otp_is_line_programmed(2));
    EXPECT_FALSE(otp_is_line_programmed(1));
    EXPECT_FALSE(otp_is_line_programmed(3));
    uint8_t byte = 0;
    otp_read(OTP_LINE_SIZE * 2 + 5, &byte, 1);
    EXPECT_EQ(byte, 0x13);
}

TEST_F(Otp, MisuseIsReportedAndStopsTheHost) {
    const std::vector<uint8_t> ones = line_of(0xF0);
    otp_program(0, ones.data(), OTP_LINE_SIZE);
    otp_program(OTP_LINE_SIZE * 5, ones.data(), OTP_LINE_SIZE);
    const std::vector<uint8_t> fewer = line_of(0x30); // only clears bits of line 0, but line 0 is used up
    const std::vector<uint8_t> more = line_of(0xFF);  // would set bits of line 0 again
    const std::vector<uint8_t> two(2 * OTP_LINE_SIZE, 0);

    struct Case {
        const char* what;
        size_t offset;
        const uint8_t* data;
        size_t size;
        const char* message;
    };
    const Case cases[] = {
        {"offset inside a line", 8, two.data(), OTP_LINE_SIZE, "not made of whole 16-byte lines"},
        {"part of a line", OTP_LINE_SIZE, two.data(), 8, "not made of whole 16-byte lines"},
        {"nothing", OTP_LINE_SIZE, two.data(), 0, "not made of whole 16-byte lines"},
        {"beyond the area", OTP_SIZE - OTP_LINE_SIZE, two.data(), two.size(), "outside the 512-byte area"},
        {"a used line again", 0, fewer.data(), OTP_LINE_SIZE, "line 0 is already programmed"},
        {"bits back to 1", 0, more.data(), OTP_LINE_SIZE, "line 0: programming would set bits"},
        {"a range running into a used line", OTP_LINE_SIZE * 4, two.data(), two.size(),
         "line 5 is already programmed"},
    };
    for(const Case& c : cases) {
        EXPECT_DEATH(otp_program(c.offset, c.data, c.size), c.message) << c.what;
    }
}

TEST_F(Otp, UniqueIdIsTheFixedOneUnlessTheDeviceHasItsOwn) {
    uint8_t id[OTP_UNIQUE_ID_SIZE];
    otp_read_unique_id(id);
    const uint8_t expected_default[OTP_UNIQUE_ID_SIZE] = {0x1F, 0x00, 0x2A, 0x00, 0x05, 'H',
                                                          'O',  'S',  'T',  'S',  'I',  'M'};
    EXPECT_EQ(0, memcmp(id, expected_default, sizeof(id)));

    const std::vector<uint8_t> own = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    write_file(OTP_UNIQUE_ID_FILE, own);
    otp_read_unique_id(id);
    EXPECT_EQ(0, memcmp(id, own.data(), own.size()));

    write_file(OTP_UNIQUE_ID_FILE, {1, 2, 3});
    EXPECT_DEATH(otp_read_unique_id(id), "uid.bin holds 3 bytes instead of 12");
}
