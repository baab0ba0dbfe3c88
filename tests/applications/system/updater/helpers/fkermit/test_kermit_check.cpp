// The block check of the Kermit sender: type 3 (the 16-bit CRC) is proposed in Send-Init and used, both
// ways, when the receiver's answer agrees; anything else keeps type 1. The test reads the packets with its
// own reading of both checks.

#include "kermit_harness.h"
#include "test_data.h"

using kermit_wire::ack;
using kermit_wire::nak;
using kermit_wire::Packet;
using namespace kermit_test;

TEST(KermitCheck, CrcAndItsCharacters) {
    // The catalogued check value of this CRC (reflected CCITT polynomial, from 0) over "123456789".
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(kermit_crc16(0, digits, sizeof(digits)), 0x2189);
    // Continued over two pieces it is the same.
    EXPECT_EQ(kermit_crc16(kermit_crc16(0, digits, 4), digits + 4, 5), 0x2189);
    // 0x2189: bits 15-12 = 2, 11-6 = 6, 5-0 = 9.
    uint8_t out[3] = {};
    kermit_check_encode(KermitBlockCheck3, digits, sizeof(digits), out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "\"&)"); // 2, 6 and 9 made printable
    kermit_check_encode(KermitBlockCheck1, digits, sizeof(digits), out);
    EXPECT_EQ(out[0], kermit_checksum(digits, sizeof(digits)));
    EXPECT_EQ(kermit_check_length(KermitBlockCheck1), 1u);
    EXPECT_EQ(kermit_check_length(KermitBlockCheck3), 3u);
    struct Field {
        uint8_t chkt;
        KermitBlockCheck check;
    };
    const Field fields[] = {{'3', KermitBlockCheck3},
                            {'1', KermitBlockCheck1},
                            {'2', KermitBlockCheck1},
                            {' ', KermitBlockCheck1},
                            {'B', KermitBlockCheck1}};
    for(const Field& f : fields) {
        EXPECT_EQ(kermit_check_from_field(f.chkt), f.check) << f.chkt;
    }
}

// The receiver decides: whatever it names other than '3' (a type this side did not propose, a blank, no
// field at all) leaves type 1.
TEST(KermitCheck, TheReceiversAnswerDecides) {
    struct Case {
        const char* name;
        std::string answer;
        int check;
        bool extended; // data packets in extended form
        unsigned max;  // the largest LEN (normal) or extended length allowed
    };
    std::string full = "~* @-#Y3~"; // the standard fields, CHKT '3'
    full += "*!~~0___U1";
    const std::vector<Case> cases = {
        {"agrees, 13 characters", kermit_wire::init_ack_13(94, 9024, '3'), 3, true, 9024},
        {"agrees, standard fields", full, 3, true, 9024},
        {"agrees, no long packets", "P* @-#Y3 ", 3, false, 48},
        {"type 1 only", kermit_wire::init_ack_13(94, 9024, '1'), 1, true, 9024},
        {"type 2", kermit_wire::init_ack_13(94, 1000, '2'), 1, true, 1000},
        {"blank", kermit_wire::init_ack_13(94, 1000, ' '), 1, true, 1000},
        {"no CHKT field", "~* @-#Y", 1, false, 94},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareRun run = run_in_firmware([&c] {
            Harness h;
            h.file = random_string(30000, 11) + alternating_controls(8000);
            Transfer t = run_transfer(h, c.answer, c.check);
            ASSERT_TRUE(t.done);
            EXPECT_TRUE(t.received == h.file);
            EXPECT_EQ(kermit_get_block_check(h.kermit), c.check == 3 ? KermitBlockCheck3 : KermitBlockCheck1);
            unsigned largest = 0;
            for(const Packet& p : t.packets) {
                if(p.type == 'D') {
                    EXPECT_EQ(p.extended, c.extended);
                    largest = std::max(largest, p.length);
                } else {
                    EXPECT_FALSE(p.extended);
                }
            }
            // The longer check takes room from the data, never from the limit.
            EXPECT_LE(largest, c.max);
            EXPECT_GE(largest, c.max - 1);
        });
        EXPECT_TRUE(run.console_has("Block check type " + std::to_string(c.check))) << run.console;
    }
}

// A fault the sum cannot see: two data characters of an acknowledgement swapped. Type 1 takes the damaged
// packet as good, an answer for a packet never sent; type 3 sees the damage. Either way the last packet goes
// again, and the real acknowledgement then moves the transfer on.
TEST(KermitCheck, SwappedCharactersPassTheSumButNotTheCrc) {
    for(const int check : {1, 3}) {
        SCOPED_TRACE(check);
        FirmwareRun run = run_in_firmware([check] {
            Harness h;
            h.file = random_string(20000, 12);
            ASSERT_TRUE(kermit_start(h.kermit, 2));
            h.take();
            ASSERT_TRUE(h.feed(ack(0, kermit_wire::init_ack_13(94, 9024, check == 3 ? '3' : '1'))));
            h.check = check;
            EXPECT_EQ(types_of(h.take()), "F");
            // The receiver's answer to F with a data field, for packet 1, damaged into an answer for
            // packet 2: its SEQ '!' (1) swapped with the data's first character '"' (2). The sum is the
            // same.
            const std::string good = ack(1, "\"FIRMWA.RPS", check);
            std::string damaged = good;
            std::swap(damaged[2], damaged[4]);
            ASSERT_EQ(damaged[2], '"');
            EXPECT_TRUE(h.feed(damaged));
            EXPECT_EQ(types_of(h.take()), "F");
            ASSERT_TRUE(h.feed(good));
            const std::vector<Packet> d = h.take();
            ASSERT_EQ(d.size(), 1u);
            EXPECT_EQ(d[0].type, 'D');
            EXPECT_EQ(d[0].seq, 2);
        });
        EXPECT_EQ(run.console_has("Checksum mismatch"), check == 3) << run.console;
        EXPECT_EQ(run.console_has("Broken sequencing"), check == 1) << run.console;
    }
}

// Once type 3 is agreed, a packet with a type 1 check is damaged like any other: the last packet goes again.
TEST(KermitCheck, AfterAgreementOnlyTheCrcCounts) {
    FirmwareRun run = run_in_firmware([] {
        Harness h;
        h.file = "abc";
        ASSERT_TRUE(kermit_start(h.kermit, 2));
        h.take();
        ASSERT_TRUE(h.feed(ack(0, kermit_wire::init_ack_13(94, 9024, '3'))));
        h.check = 3;
        EXPECT_EQ(types_of(h.take()), "F");
        EXPECT_TRUE(h.feed(ack(1, "", 1)));
        EXPECT_EQ(types_of(h.take()), "F");
        ASSERT_TRUE(h.feed(ack(1, "", 3)));
        EXPECT_EQ(types_of(h.take()), "D");
    });
    EXPECT_TRUE(run.console_has("Checksum mismatch")) << run.console;
}

// The answer to Send-Init was lost, and the receiver, already on type 3, asks for packet 1 with a NAK in
// type 3: that says it took Send-Init and agreed. Its lengths are unknown, so the protocol's defaults hold.
TEST(KermitCheck, NakInTypeThreeForTheFileHeaderMeansAgreement) {
    run_in_firmware([] {
        Harness h;
        h.file = random_string(500, 13);
        ASSERT_TRUE(kermit_start(h.kermit, 2));
        h.take();
        ASSERT_TRUE(h.feed(nak(1, 3)));
        EXPECT_EQ(kermit_get_block_check(h.kermit), KermitBlockCheck3);
        h.check = 3;
        std::vector<Packet> f = h.take();
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].type, 'F');
        ASSERT_TRUE(h.feed(ack(1, "", 3)));
        std::vector<Packet> d = h.take();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_FALSE(d[0].extended);
        EXPECT_LE(d[0].length, 80u);
    });
    // A NAK in type 1 for packet 1 is the same without agreement.
    run_in_firmware([] {
        Harness h;
        ASSERT_TRUE(kermit_start(h.kermit, 2));
        h.take();
        ASSERT_TRUE(h.feed(nak(1, 1)));
        EXPECT_EQ(kermit_get_block_check(h.kermit), KermitBlockCheck1);
        EXPECT_EQ(types_of(h.take()), "F");
    });
}
