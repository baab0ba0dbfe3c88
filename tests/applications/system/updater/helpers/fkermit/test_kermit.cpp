// The Kermit sender against a scripted receiver. Each test body runs on a thread of a fresh boot of the
// image (the sender logs and allocates through the runtime); what the sender writes is split into packets
// by the test's own reading of the packet layout.

#include "kermit_harness.h"
#include "test_data.h"

using kermit_wire::ack;
using kermit_wire::nak;
using kermit_wire::Packet;
using namespace kermit_test;

TEST(Kermit, CharacterFunctionsAndBlockCheck) {
    EXPECT_EQ(kermit_tochar(0), ' ');
    EXPECT_EQ(kermit_fromchar('~'), 94);
    EXPECT_EQ(kermit_ctl('M'), 0x0D);
    EXPECT_EQ(kermit_next_seq(63), 0);
    // The fold adds bits 6 and 7 of the sum: "ABC" sums to 198 = 0b11000110, (198 + 3) & 63 = 9.
    const uint8_t abc[] = {'A', 'B', 'C'};
    EXPECT_EQ(kermit_checksum(abc, 3), 9 + 32);
    EXPECT_EQ(kermit_checksum_fold(0), ' ');
}

TEST(Kermit, SendInitPacketWithTheDefaults) {
    run_in_firmware([] {
        Harness h;
        ASSERT_TRUE(kermit_start(h.kermit, 2));
        std::string expected = "\x01"
                               "0 S~\" @-#N3~\" ~~"; // proposes block check type 3 and repeat prefix '~'
        expected.push_back((char)kermit_wire::check_of(expected, 1, expected.size()));
        expected.push_back('\r');
        EXPECT_EQ(h.wire, expected);
        EXPECT_EQ(h.wire.size(), 19u);
        EXPECT_EQ(kermit_get_file_transfer_state(h.kermit), KermitFileTransferStateSyncParams);
    });
}

TEST(Kermit, FilesArriveWholeInTheProtocolsPacketOrder) {
    struct Case {
        const char* name;
        std::string file;
    };
    // 4511 file bytes fill one data packet with the default lengths (half of 9024 - 1).
    const std::vector<Case> cases = {
        {"empty", ""},
        {"one byte", "x"},
        {"exact chunk multiple", random_string(2 * 4511, 3)},
        {"random 100 KiB", random_string(100 * 1024, 4)},
        {"all zero", std::string(20000, '\0')},
        {"all 0xFF", std::string(20000, '\xFF')},
        {"prefix characters", std::string(5000, '#')},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_in_firmware([&c] {
            Harness h;
            h.file = c.file;
            Transfer t = run_transfer(h, kermit_wire::init_ack_13(94, 9024));
            ASSERT_TRUE(t.done);
            EXPECT_TRUE(t.received == c.file);
            const std::string types = types_of(t.packets);
            const size_t data_packets = types.size() - 4;
            EXPECT_EQ(types, "SF" + std::string(data_packets, 'D') + "ZB");
            EXPECT_EQ(t.packets[1].data, "FIRMWA.RPS");
            for(size_t i = 0; i < t.packets.size(); i++) {
                EXPECT_EQ(t.packets[i].extended, t.packets[i].type == 'D');
                if(t.packets[i].type == 'D') {
                    EXPECT_LE(t.packets[i].length, 9024u);
                }
            }
            if(c.file.size() == 2 * 4511) {
                EXPECT_EQ(data_packets, 2u) << "the last full chunk is followed by Z";
            }
        });
    }
}

TEST(Kermit, EncodingOfControlAndPrefixCharacters) {
    struct Case {
        uint8_t byte;
        std::string encoded;
    };
    const std::vector<Case> cases = {
        {0x00, "#@"},
        {0x0D, "#M"},
        {0x1F, "#_"},
        {0x7F, "#?"},
        {0x80, "#\xC0"},
        {0x9F, "#\xDF"},
        {'#', "##"},
        {0x20, " "},
        {0xA0, "\xA0"},
        {0xFE, "\xFE"},
        {0xFF, "\xFF"},
        {'A', "A"},
        // The repeat prefix Send-Init proposed, although this receiver declined repeat counts.
        {'~', "#~"},
    };
    run_in_firmware([&cases] {
        for(const Case& c : cases) {
            Harness h;
            h.file = std::string(1, (char)c.byte);
            ASSERT_TRUE(kermit_start(h.kermit, 2));
            h.take();
            ASSERT_TRUE(h.feed(ack(0, kermit_wire::init_ack_13(94, 9024))));
            h.take();
            ASSERT_TRUE(h.feed(ack(1)));
            std::vector<Packet> d = h.take();
            ASSERT_EQ(d.size(), 1u);
            EXPECT_EQ(d[0].data, c.encoded) << "byte " << (int)c.byte;
        }
    });
}

// The data field of one chunk, with and without repeat counts agreed: a run goes as '~', tochar(count) and
// the byte as it travels alone, when that is shorter; a count carries at most 94.
TEST(Kermit, RepeatCountsWhenTheReceiverAgrees) {
    struct Case {
        std::string file;
        std::string with_repeat;
        std::string without;
    };
    const std::string z94 = std::string(94, '\0');
    std::string zeros94;
    for(int i = 0; i < 94; i++) {
        zeros94 += "#@";
    }
    const std::vector<Case> cases = {
        {z94, "~~#@", zeros94},
        {z94 + '\0', "~~#@#@", zeros94 + "#@"},
        {std::string(3, '\0'), "~##@", "#@#@#@"},
        {std::string(2, '\0'), "#@#@", "#@#@"}, // no shorter as a sequence
        {"aaa", "aaa", "aaa"},
        {"aaaab", "~$ab", "aaaab"},
        {std::string(200, '\xFF'), "~~\xFF~~\xFF~,\xFF", std::string(200, '\xFF')},
        {"~~~~~", "~%#~", "#~#~#~#~#~"},
        {"x~~y", "x#~#~y", "x#~#~y"},
    };
    run_in_firmware([&cases] {
        for(const Case& c : cases) {
            for(const bool agreed : {true, false}) {
                SCOPED_TRACE(testing::PrintToString(c.file) + (agreed ? " agreed" : " declined"));
                Harness h;
                h.file = c.file;
                Transfer t = run_transfer(h, kermit_wire::init_ack_13(94, 9024, '1', agreed ? '~' : ' '));
                ASSERT_TRUE(t.done);
                EXPECT_TRUE(t.received == c.file);
                ASSERT_EQ(types_of(t.packets), "SFDZB");
                EXPECT_EQ(t.packets[2].data, agreed ? c.with_repeat : c.without);
            }
        }
    });
}

// Repeat counts make packets shorter, not chunks larger: the file is read in the same pieces, one per data
// packet, in the same order.
TEST(Kermit, RepeatCountsKeepTheChunks) {
    run_in_firmware([] {
        const std::string file =
            std::string(20000, '\0') + random_string(9000, 12) + std::string(7000, '\xFF');
        std::vector<uint32_t> reads[2];
        std::vector<size_t> sizes[2];
        for(int agreed = 0; agreed < 2; agreed++) {
            Harness h;
            h.file = file;
            Transfer t = run_transfer(h, kermit_wire::init_ack_13(94, 9024, '1', agreed ? '~' : ' '));
            ASSERT_TRUE(t.done);
            EXPECT_TRUE(t.received == file);
            reads[agreed] = h.reads;
            for(const Packet& p : t.packets) {
                if(p.type == 'D') {
                    sizes[agreed].push_back(p.data.size());
                }
            }
        }
        EXPECT_EQ(reads[0], reads[1]);
        ASSERT_EQ(sizes[0].size(), sizes[1].size());
        // 4511 zeros: 47 sequences of 94 and one of 93, four characters each, instead of 9022.
        EXPECT_EQ(sizes[0][0], 9022u);
        EXPECT_EQ(sizes[1][0], 48u * 4);
    });
}

TEST(Kermit, ExtendedLengthCharacters) {
    struct Case {
        size_t file_bytes; // plain characters, one per data character
        char lenx1;
        char lenx2;
    };
    const std::vector<Case> cases = {{200, '"', '+'}, {93, ' ', '~'}};
    run_in_firmware([&cases] {
        for(const Case& c : cases) {
            Harness h;
            h.file = std::string(c.file_bytes, 'a');
            ASSERT_TRUE(kermit_start(h.kermit, 2));
            h.take();
            ASSERT_TRUE(h.feed(ack(0, kermit_wire::init_ack_13(94, 9024))));
            h.take();
            h.wire.clear();
            ASSERT_TRUE(h.feed(ack(1)));
            ASSERT_GE(h.wire.size(), 7u);
            EXPECT_EQ(h.wire[1], ' ');
            EXPECT_EQ(h.wire[4], c.lenx1) << c.file_bytes;
            EXPECT_EQ(h.wire[5], c.lenx2) << c.file_bytes;
        }
    });
}

// Standard receivers answer Send-Init with as many fields as they like; each answer gives the lengths the
// sender then keeps to.
TEST(Kermit, SendInitAnswersOfAnyLengthAreParsedByField) {
    struct Case {
        const char* name;
        std::string answer;
        bool extended; // data packets in extended form
        unsigned max;  // the largest LEN (normal) or extended length allowed
        const char* log;
    };
    std::string c_kermit = "~* @-#Y1~";
    c_kermit += "*";      // CAPAS 10 = long packets + attributes, no continuation
    c_kermit += "!";      // WINDO 1
    c_kermit += "~~";     // MAXLX 9024
    c_kermit += "0___U1"; // what else a receiver may add
    std::string continued = "~* @-#Y1~";
    continued += "+#"; // CAPAS 11 (continued) then 3 (continued)
    continued += " ";  // CAPAS 0, the last one
    continued += "!";  // WINDO
    continued += "+!"; // MAXLX 11 * 95 + 1 = 1046
    const std::vector<Case> cases = {
        {"13 characters", kermit_wire::init_ack_13(94, 1000), true, 1000,
         "Established max len: 94, max ext len: 1000"},
        {"12 characters: MAXLX1 only", kermit_wire::init_ack_13(94, 1000).substr(0, 12), true, 950,
         "Established max len: 94, max ext len: 950"},
        {"standard fields after MAXLX", c_kermit, true, 9024, "Established max len: 94, max ext len: 9024"},
        {"several CAPAS bytes", continued, true, 1046, "Established max len: 94, max ext len: 1046"},
        {"long packets without MAXLX", "~* @-#Y1 \"", true, 500, "Established max len: 94, max ext len: 500"},
        {"no long packets", "P* @-#Y1 ", false, 48, "Established max len: 48, max ext len: 0"},
        {"empty answer", "", false, 80, "Established max len: 80, max ext len: 0"},
        {"blank MAXL", " ", false, 80, "Established max len: 80, max ext len: 0"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareRun run = run_in_firmware([&c] {
            Harness h;
            h.file = random_string(30000, 7) + alternating_controls(10000);
            Transfer t = run_transfer(h, c.answer);
            ASSERT_TRUE(t.done);
            EXPECT_TRUE(t.received == h.file);
            unsigned largest = 0;
            for(const Packet& p : t.packets) {
                if(p.type == 'D') {
                    EXPECT_EQ(p.extended, c.extended);
                    largest = std::max(largest, p.length);
                } else {
                    EXPECT_FALSE(p.extended);
                    EXPECT_LE(p.length, c.extended ? 94u : c.max);
                }
            }
            EXPECT_LE(largest, c.max);
            EXPECT_GE(largest, c.max - 1) << "packets are filled up to the maximum with prefixed data";
        });
        EXPECT_TRUE(run.console_has(c.log)) << run.console;
        EXPECT_FALSE(run.console_has("Invalid ACK packet size")) << run.console;
    }
}

TEST(Kermit, PacketsNeverExceedTheLargestExtendedLength) {
    // All-zero data encodes every byte as two characters: a chunk fills the data field completely.
    run_in_firmware([] {
        Harness h;
        h.file = std::string(50000, '\0');
        Transfer t = run_transfer(h, kermit_wire::init_ack_13(94, 9024));
        ASSERT_TRUE(t.done);
        EXPECT_TRUE(t.received == h.file);
        for(const Packet& p : t.packets) {
            if(p.type == 'D') {
                EXPECT_LE(p.length, 9024u);
                EXPECT_EQ(p.data.size() + 1, p.length);
            }
        }
    });
}

TEST(Kermit, NakForTheNextPacketCountsAsAcknowledgement) {
    run_in_firmware([] {
        Harness h;
        h.file = "hello";
        ASSERT_TRUE(kermit_start(h.kermit, 2));
        h.take();
        ASSERT_TRUE(h.feed(nak(1))); // S arrived; the receiver asks for packet 1
        std::vector<Packet> f = h.take();
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].type, 'F');
        EXPECT_EQ(f[0].seq, 1);
        ASSERT_TRUE(h.feed(nak(2))); // F arrived
        std::vector<Packet> d = h.take();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].type, 'D');
        EXPECT_EQ(d[0].seq, 2);
        EXPECT_EQ(d[0].data, "hello");
        // A NAK without parameters leaves the protocol's defaults: normal packets of at most 80.
        EXPECT_FALSE(d[0].extended);
    });
}

TEST(Kermit, NakForTheCurrentPacketResendsItUnchanged) {
    FirmwareRun run = run_in_firmware([] {
        Harness h;
        h.file = random_string(3000, 9);
        ASSERT_TRUE(kermit_start(h.kermit, 2));
        h.take();
        ASSERT_TRUE(h.feed(ack(0, kermit_wire::init_ack_13(94, 9024))));
        h.take();
        ASSERT_TRUE(h.feed(ack(1)));
        const std::string first = h.wire;
        h.wire.clear();
        ASSERT_TRUE(h.feed(nak(2)));
        EXPECT_EQ(h.wire, first);
        h.wire.clear();
        ASSERT_TRUE(h.feed(nak(2)));
        EXPECT_EQ(h.wire, first);
        EXPECT_EQ(kermit_get_file_transfer_state(h.kermit), KermitFileTransferStateSendFileData);
    });
    EXPECT_TRUE(run.console_has("[W][Kermit] \e[0mNAK received, retransmitting last packet\r\n"))
        << run.console;
}

// G-Kermit answers a damaged or missing packet by repeating its last ACK, at once and after its time-out;
// it may do no more, so every such ACK has the current packet sent again.
TEST(Kermit, RepeatedAckOfThePreviousPacketResendsTheCurrentOne) {
    FirmwareRun run = run_in_firmware([] {
        Harness h;
        h.file = random_string(6000, 10);
        ASSERT_TRUE(kermit_start(h.kermit, 2));
        h.take();
        ASSERT_TRUE(h.feed(ack(0, kermit_wire::init_ack_13(94, 9024))));
        h.take();
        ASSERT_TRUE(h.feed(ack(1)));
        const std::string d2 = h.wire;
        h.wire.clear();
        ASSERT_TRUE(h.feed(ack(1)));
        EXPECT_EQ(h.wire, d2);
        h.wire.clear();
        ASSERT_TRUE(h.feed(ack(2)));
        std::vector<Packet> d3 = h.take();
        ASSERT_EQ(d3.size(), 1u);
        EXPECT_EQ(d3[0].seq, 3);
        EXPECT_EQ(d3[0].type, 'D');
    });
    EXPECT_TRUE(
        run.console_has("[W][Kermit] \e[0mACK for the previous packet, retransmitting last packet\r\n"))
        << run.console;
}

TEST(Kermit, ReceiverAnnouncingTooShortPacketsEndsTheTransfer) {
    struct Case {
        std::string answer;
        bool ok;
    };
    // "FIRMWA.RPS" needs LEN 13 (ten characters, sequence, type and check).
    const std::vector<Case> cases = {{"!", false}, {"*", false}, {"-", true}};
    for(const Case& c : cases) {
        FirmwareRun run = run_in_firmware([&c] {
            Harness h;
            ASSERT_TRUE(kermit_start(h.kermit, 2));
            h.take();
            EXPECT_EQ(h.feed(ack(0, c.answer)), c.ok);
            std::vector<Packet> sent = h.take();
            EXPECT_EQ(sent.size(), c.ok ? 1u : 0u);
        });
        EXPECT_EQ(run.console_has("too small for the file header"), !c.ok) << run.console;
    }
}

// Answers that the line damaged count as NAKs: Send-Init goes again at once, and the good answer after it
// moves the transfer on. Only an error packet from the receiver ends the transfer.
TEST(Kermit, DamagedAnswersHaveTheLastPacketSentAgain) {
    struct Case {
        const char* name;
        std::string input; // fed after Send-Init went out (the answer would carry sequence 0)
        bool resent;       // Send-Init went again
        bool result;       // of feeding the whole input
        const char* log;
    };
    std::string cr_inside = "\x01'"; // four data characters
    cr_inside += " Yab\rcd";
    const std::vector<Case> cases = {
        {"wrong sequence", ack(5), true, true, "Broken sequencing"},
        {"length below three", "\x01\"", true, true, "Invalid packet length: 2 < 3"},
        {"extended marker", "\x01 ", true, true, "Invalid packet length: 0 < 3"},
        {"length above the maximum", "\x01\x7F", true, true, "Invalid packet length: 95 > 94"},
        {"extra character before the end", "\x01# Y)x\r", true, true, "Invalid end of packet"},
        {"carriage return inside the data", cr_inside, true, true, "End of packet inside its data"},
        {"garbage before the mark, then a bad check", "xyz\r\n\x01# Y!\r", true, true, "Checksum mismatch"},
        // Its end lost: what follows is the receiver's next packet, which decides.
        {"cut short by the next mark", "\x01# Y", false, true, ""},
        {"error packet", kermit_wire::packet('E', 0, "disk full"), false, false,
         "[E][Kermit] \e[0mUnsupported packet type: 'E' (45h)\r\n"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareRun run = run_in_firmware([&c] {
            Harness h;
            h.file = "abc";
            ASSERT_TRUE(kermit_start(h.kermit, 2));
            const std::string init = h.wire;
            h.wire.clear();
            EXPECT_EQ(h.feed(c.input), c.result);
            EXPECT_EQ(h.wire, c.resent ? init : "");
            h.wire.clear();
            if(c.result) {
                EXPECT_TRUE(h.feed(ack(0, kermit_wire::init_ack_13(94, 9024))));
                EXPECT_EQ(types_of(h.take()), "F");
            }
        });
        EXPECT_TRUE(run.console_has(c.log)) << run.console;
    }
}

// Ten times in a row one packet may go again, for NAKs and damaged answers alike; the eleventh ends the
// transfer. Every new packet starts the count afresh.
TEST(Kermit, RetriesAreLimitedPerPacket) {
    FirmwareRun run = run_in_firmware([] {
        Harness h;
        h.file = "abc";
        ASSERT_TRUE(kermit_start(h.kermit, 2));
        h.take();
        for(int i = 0; i < 10; i++) {
            ASSERT_TRUE(h.feed(i % 2 ? nak(0) : std::string("\x01# Y!\r"))) << i;
        }
        ASSERT_TRUE(h.feed(ack(0, kermit_wire::init_ack_13(94, 9024))));
        h.take();
        for(int i = 0; i < 10; i++) {
            ASSERT_TRUE(h.feed(nak(1))) << i;
        }
        EXPECT_EQ(types_of(h.take()), "FFFFFFFFFF");
        EXPECT_FALSE(h.feed(nak(1)));
        EXPECT_EQ(h.wire, "");
    });
    EXPECT_TRUE(run.console_has("[E][Kermit] \e[0mToo many retries\r\n")) << run.console;
}

TEST(Kermit, CarriageReturnAsTheLastDataByteIsData) {
    run_in_firmware([] {
        Harness h;
        ASSERT_TRUE(kermit_start(h.kermit, 2));
        h.take();
        std::string answer = kermit_wire::init_ack_13(94, 9024);
        answer += '\r'; // one more (unknown) field, whose value happens to be a carriage return
        EXPECT_TRUE(h.feed(ack(0, answer)));
        EXPECT_EQ(types_of(h.take()), "F");
    });
}

TEST(Kermit, NakWithNothingRetained) {
    FirmwareRun run = run_in_firmware([] {
        Harness h;
        // Right after a reset the next sequence is 0, so a NAK for 63 matches the (absent) last packet.
        EXPECT_FALSE(h.feed(nak(63)));
    });
    EXPECT_TRUE(run.console_has("[E][Kermit] \e[0mNAK received with no packet to retransmit\r\n"))
        << run.console;
}

TEST(Kermit, IncompleteTransmissionIsNotRetained) {
    FirmwareRun run = run_in_firmware([] {
        Harness h;
        h.send_limit = 5;
        EXPECT_FALSE(kermit_start(h.kermit, 2));
        EXPECT_EQ(h.wire.size(), 5u);
        h.send_limit = -1;
        EXPECT_FALSE(h.feed(nak(0)));
    });
    EXPECT_TRUE(run.console_has("NAK received with no packet to retransmit")) << run.console;
}

TEST(Kermit, ResetStartsAFreshTransfer) {
    run_in_firmware([] {
        Harness h;
        h.file = "first";
        Transfer t = run_transfer(h, kermit_wire::init_ack_13(94, 9024));
        ASSERT_TRUE(t.done);
        kermit_reset_state(h.kermit);
        EXPECT_TRUE(kermit_is_active(h.kermit));
        h.file = "second";
        h.position = 0;
        Transfer again = run_transfer(h, kermit_wire::init_ack_13(94, 9024));
        ASSERT_TRUE(again.done);
        EXPECT_EQ(again.received, "second");
        EXPECT_EQ(again.packets[0].seq, 0);
    });
}

TEST(Kermit, StartingTwiceIsMisuse) {
    FirmwareRun run = firmware_run_service([] {
        Harness h;
        kermit_start(h.kermit, 2);
        kermit_start(h.kermit, 2);
    });
    EXPECT_TRUE(run.crashed);
    EXPECT_TRUE(run.console_has("zeli_check failed")) << run.console;
}
