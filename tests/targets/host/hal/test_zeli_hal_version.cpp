// The device's identity from the OTP identity blocks, and its fallbacks.

#include "device_files.h"

#include "zeli_hal_version.h"

#include <array>

namespace {

using Bytes = std::vector<uint8_t>;

// Identity block 1 as the factory writes it.
struct Block1 {
    uint16_t magic = 0x3713;
    uint8_t index = 1;
    // Exactly eight characters, which fill the model field and leave no room for a terminating
    // zero. The reader has to end the string itself.
    std::string model = "ZL-DESK1";
    uint8_t hw_version = 3;
    // The target this build expects, so an unchanged Block1 passes the target check.
    uint8_t hw_target = 22;
    uint8_t hw_body = 1;
    uint8_t hw_connect = 2;
    std::array<uint8_t, 6> mac = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
};

// Slots count from 1 and are 128 bytes each, so slot 2 starts at byte 128; slot 0 would wrap the
// unsigned offset. Slot and index are separate arguments so that a test can write a block into a
// place that is not its own. The magic goes low byte first: 0x3713 is stored as 0x13, 0x37.
void put_header(Bytes& otp, size_t slot, uint16_t magic, uint8_t index, uint8_t version) {
    const size_t at = (slot - 1) * 128;
    otp[at] = (uint8_t)(magic & 0xFF);
    otp[at + 1] = (uint8_t)(magic >> 8);
    otp[at + 2] = index;
    otp[at + 3] = version;
}

// Fills the body behind the 4-byte header. Counted from `p`, the timestamp is at 0, the address at
// 4, the model at 10 and the four hardware bytes at 18 to 21. The rest of the slot stays as it
// was, 0xFF in an erased image. These offsets have to agree with Otp1Data.
void put_block1(Bytes& otp, size_t slot, const Block1& b) {
    put_header(otp, slot, b.magic, b.index, 1);
    uint8_t* p = otp.data() + (slot - 1) * 128 + 4;
    // 0x12345678 with the low byte first, as the test of block 1 reads it back.
    const uint8_t timestamp[4] = {0x78, 0x56, 0x34, 0x12};
    memcpy(p, timestamp, 4);
    memcpy(p + 4, b.mac.data(), 6);
    // Zero the field before the copy: "AB" then reads as two characters and six zeros. Without
    // this the erased 0xFF bytes would follow the name. The copy takes at most eight characters,
    // so a longer name cannot run into hw_version.
    memset(p + 10, 0, 8);
    memcpy(p + 10, b.model.data(), std::min<size_t>(8, b.model.size()));
    p[18] = b.hw_version;
    p[19] = b.hw_target;
    p[20] = b.hw_body;
    p[21] = b.hw_connect;
}

Bytes erased_otp() {
    // Four slots of 128 bytes, with all bits set as in unprogrammed flash.
    return Bytes(512, 0xFF);
}

// The start logs the blocks before the console port is up, so the tests read the line of a second reading.
const char* const kAllEmpty =
    "[I][ZeliHalVersion] \e[0mOTP1: empty, OTP2: empty, OTP3: empty, OTP4: empty\r\n";

} // namespace

using Identity = DeviceRunTest;

// No otp.bin is written, so the values come from the fallbacks. The id is expected in the reverse
// order of the file's bytes. The address is 0x02, the mark of a locally administered address, and
// then the id folded by XOR into five bytes, byte i going to place i % 5. For the own id the first
// of these is 12 ^ 7 ^ 2 = 9 and the third is 10 ^ 5 = 15.
TEST_F(Identity, WithoutBlocksTheBuildsTargetAndUnknownModelApply) {
    struct Case {
        const char* what;
        Bytes uid_file; // empty: the simulator's fixed id
        std::array<uint8_t, 12> uid;
        std::array<uint8_t, 6> mac;
    };
    const Case cases[] = {
        {"fixed id",
         {},
         {0x4D, 0x49, 0x53, 0x54, 0x53, 0x4F, 0x48, 0x05, 0x00, 0x2A, 0x00, 0x1F},
         {0x02, 0x02, 0x1E, 0x56, 0x54, 0x79}},
        {"own id",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
         {0x02, 0x09, 0x0C, 0x0F, 0x0D, 0x0B}},
    };
    for(const Case& c : cases) {
        // The folder is the same for both rows, so a file left by an earlier row would replace the
        // fixed id. Removing a file that is not there is no error.
        std::filesystem::remove(path("uid.bin"));
        if(!c.uid_file.empty()) {
            write_bytes("uid.bin", c.uid_file);
        }
        FirmwareRun run = run_service([&c] {
            zeli_hal_version_init();
            EXPECT_EQ(zeli_hal_version_get_hw_target(), 22);
            EXPECT_TRUE(zeli_hal_version_check_target_match());
            EXPECT_STREQ(zeli_hal_version_get_model_code(), "Unknown");
            EXPECT_STREQ(zeli_hal_version_get_hw_version_code(), "Unknown");
            EXPECT_EQ(0, memcmp(zeli_hal_version_get_uid(), c.uid.data(), 12)) << c.what;
            EXPECT_EQ(0, memcmp(zeli_hal_version_get_usb_mac(), c.mac.data(), 6)) << c.what;
            for(int block = 1; block <= 4; block++) {
                EXPECT_FALSE(zeli_hal_version_is_otp_valid((ZeliHalFlashOtpBlock)block)) << block;
            }
        });
        EXPECT_TRUE(run.console_has(kAllEmpty)) << c.what << "\n" << run.console;
    }
}

// The rows cover a full-length model, a short one with zeros in the numbers, and the largest value
// of each byte. The last gives "255.F255.B255.C255", 18 characters, the longest code the format
// can produce. Only target 22 matches the build.
TEST_F(Identity, Block1GivesModelRevisionTargetAndAddress) {
    struct Case {
        Block1 block;
        const char* model_code;
        const char* hw_version_code;
        bool target_matches;
    };
    Block1 other_target;
    other_target.hw_target = 17;
    other_target.hw_version = 0;
    other_target.hw_body = 0;
    other_target.hw_connect = 0;
    other_target.model = "AB";
    Block1 widest;
    widest.hw_version = widest.hw_target = widest.hw_body = widest.hw_connect = 255;
    const Case cases[] = {
        {Block1{}, "ZL-DESK1", "3.F22.B1.C2", true},
        {other_target, "AB", "0.F17.B0.C0", false},
        {widest, "ZL-DESK1", "255.F255.B255.C255", false},
    };
    for(const Case& c : cases) {
        Bytes otp = erased_otp();
        put_block1(otp, 1, c.block);
        write_bytes("otp.bin", otp);
        FirmwareRun run = run_service([&c] {
            zeli_hal_version_init();
            EXPECT_TRUE(zeli_hal_version_is_otp_valid(ZeliHalFlashOtpBlock1));
            EXPECT_STREQ(zeli_hal_version_get_model_code(), c.model_code);
            EXPECT_STREQ(zeli_hal_version_get_hw_version_code(), c.hw_version_code);
            // The block's target is reported even when it does not match, as 17 is in the second
            // row; the mismatch shows only in the check below.
            EXPECT_EQ(zeli_hal_version_get_hw_target(), c.block.hw_target);
            EXPECT_EQ(zeli_hal_version_check_target_match(), c.target_matches);
            // With a valid block the address is the one stored there, not the one folded from the
            // id.
            EXPECT_EQ(0, memcmp(zeli_hal_version_get_usb_mac(), c.block.mac.data(), 6));
            const Otp1Data* otp1 =
                static_cast<const Otp1Data*>(zeli_hal_version_get_otp_data(ZeliHalFlashOtpBlock1));
            EXPECT_EQ(otp1->hw_timestamp, 0x12345678u);
        });
        EXPECT_TRUE(run.console_has("OTP1: valid, OTP2: empty, OTP3: empty, OTP4: empty\r\n")) << run.console;
    }
}

// Each row spoils one thing about an otherwise proper block. In the last row slot 1 stays erased
// and slot 2 holds index 1, which must count neither as block 1 nor as block 2.
TEST_F(Identity, ABlockWithAnotherBlocksNumberOrMagicCountsAsEmpty) {
    struct Case {
        const char* what;
        uint16_t magic;
        uint8_t index;
        size_t slot;
    };
    const Case cases[] = {
        {"right magic, index of block 2", 0x3713, 2, 1},
        {"right magic, index 0", 0x3713, 0, 1},
        {"magic with one bit off", 0x3712, 1, 1},
        {"block 1 written into the second slot", 0x3713, 1, 2},
    };
    for(const Case& c : cases) {
        Bytes otp = erased_otp();
        Block1 block;
        block.magic = c.magic;
        block.index = c.index;
        // A target unlike the build's 22: if a spoiled block were accepted, the getter would
        // return 30 and the match would fail.
        block.hw_target = 30;
        put_block1(otp, c.slot, block);
        write_bytes("otp.bin", otp);
        FirmwareRun run = run_service([] {
            zeli_hal_version_init();
            EXPECT_EQ(zeli_hal_version_get_hw_target(), 22);
            EXPECT_TRUE(zeli_hal_version_check_target_match());
            EXPECT_STREQ(zeli_hal_version_get_model_code(), "Unknown");
            EXPECT_FALSE(zeli_hal_version_is_otp_valid(ZeliHalFlashOtpBlock1));
            EXPECT_FALSE(zeli_hal_version_is_otp_valid(ZeliHalFlashOtpBlock2));
        });
        EXPECT_TRUE(run.console_has(kAllEmpty)) << c.what << "\n" << run.console;
    }
}

TEST_F(Identity, EachBlockIsCheckedAgainstItsOwnNumber) {
    Bytes otp = erased_otp();
    put_header(otp, 2, 0x3713, 2, 1);
    // Byte 8 of the second slot, which is hw_color in Otp2Data. Bytes 4 to 7 before it stay erased
    // and do not make the block invalid.
    otp[128 + 8] = 1;                    // white
    put_header(otp, 3, 0x3713, 3, 0xFF); // the version byte plays no part
    put_header(otp, 4, 0x3713, 4, 1);
    write_bytes("otp.bin", otp);
    FirmwareRun run = run_service([] {
        zeli_hal_version_init();
        EXPECT_FALSE(zeli_hal_version_is_otp_valid(ZeliHalFlashOtpBlock1));
        EXPECT_TRUE(zeli_hal_version_is_otp_valid(ZeliHalFlashOtpBlock2));
        EXPECT_TRUE(zeli_hal_version_is_otp_valid(ZeliHalFlashOtpBlock3));
        EXPECT_TRUE(zeli_hal_version_is_otp_valid(ZeliHalFlashOtpBlock4));
        const Otp2Data* otp2 =
            static_cast<const Otp2Data*>(zeli_hal_version_get_otp_data(ZeliHalFlashOtpBlock2));
        EXPECT_EQ(otp2->hw_color, ZeliHalVersionColorWhite);
        // Only block 1 carries the target, so three other valid blocks still leave the build's
        // own.
        EXPECT_EQ(zeli_hal_version_get_hw_target(), 22);
    });
    EXPECT_TRUE(
        run.console_has("[I][ZeliHalVersion] \e[0mOTP1: empty, OTP2: valid, OTP3: valid, OTP4: valid\r\n"))
        << run.console;
}

// The numbers on either side of the valid range. The crash ends the run, so each number needs a
// run of its own.
TEST_F(Identity, ABlockNumberOutsideOneToFourIsACrash) {
    for(const int block : {0, 5}) {
        FirmwareRun run =
            run_service([block] { (void)zeli_hal_version_is_otp_valid((ZeliHalFlashOtpBlock)block); });
        EXPECT_TRUE(run.crashed) << block;
        EXPECT_TRUE(run.console_has("[CRASH][Test] Fatal Error")) << run.console;
    }
}
