// The Kermit watcher of the device's port: what it counts of a transfer, from the bytes the port sends.

#include "port_kermit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Line {
    PortKermit* watcher = port_kermit_alloc();
    uint64_t now_ns = 0;
    uint64_t sent = 0;
    ~Line() {
        port_kermit_free(watcher);
    }
    // Bytes one after the other, 10 us each.
    void send(const std::string& bytes) {
        for(char c : bytes) {
            now_ns += 10000;
            sent++;
            port_kermit_byte(watcher, (uint8_t)c, now_ns);
        }
    }
    // MARK LEN SEQ TYPE DATA CHECK CR; the block check is not looked at.
    void packet(int seq, char type, const std::string& data) {
        send(std::string("\x01") + (char)(32 + 3 + data.size()) + (char)(32 + seq) + type + data + "X\r");
    }
    // The extended-length form: LEN ' ', LENX1, LENX2 and HCHECK before the data.
    void long_packet(int seq, char type, const std::string& data) {
        const size_t n = data.size() + 1;
        send(std::string("\x01 ") + (char)(32 + seq) + type + (char)(32 + n / 95) + (char)(32 + n % 95) +
             "H" + data + "X\r");
    }
};

// Once the receiver agreed to block check type 3, packets end in three CRC characters, which are no file
// bytes (whatever they happen to be, '#' among them).
TEST(PortKermit, ThreeCharacterChecksAreNoData) {
    auto crc_chars = [](const std::string& bytes) {
        unsigned crc = 0;
        for(char c : bytes) {
            crc ^= (uint8_t)c;
            for(int b = 0; b < 8; b++) {
                crc = (crc & 1) ? (crc >> 1) ^ 0x8408u : crc >> 1;
            }
        }
        return std::string{(char)(((crc >> 12) & 0x0F) + 32), (char)(((crc >> 6) & 0x3F) + 32),
                           (char)((crc & 0x3F) + 32)};
    };
    Line line;
    auto send_crc = [&](const std::string& body) { line.send("\x01" + body + crc_chars(body) + "\r"); };
    line.packet(0, 'S', "~* @-#N3");
    send_crc(std::string(1, (char)(32 + 5 + 10)) + "!F" + "FIRMWA.RPS");
    send_crc(std::string(1, (char)(32 + 5 + 10)) + "\"D" + "ab#Mc#Jd##"); // 7 bytes
    const std::string z(200, 'z');
    const size_t n = z.size() + 3;
    std::string header = std::string(" #D") + (char)(32 + n / 95) + (char)(32 + n % 95);
    uint32_t sum = 0;
    for(char c : header) {
        sum += (uint8_t)c;
    }
    header.push_back((char)(((sum + ((sum >> 6) & 3)) & 63) + 32)); // HCHECK stays one character
    send_crc(header + z);
    send_crc("%$Z");
    send_crc("%%B");
    const PortKermitTransfer t = port_kermit_last_transfer(line.watcher);
    EXPECT_TRUE(t.done);
    EXPECT_EQ(t.file_bytes, 207u);
}

TEST(PortKermit, CountsFileAndLineBytesFromSendInitToBreak) {
    Line line;
    line.send("\0UbU4B0"); // the menu dialogue before the transfer
    EXPECT_FALSE(port_kermit_last_transfer(line.watcher).done);
    const uint64_t before = line.sent;
    line.packet(0, 'S', "~* @-#N1");
    const uint64_t start_ns = line.now_ns - (line.sent - before - 1) * 10000; // the MARK's
    line.packet(1, 'F', "FIRMWA.RPS");
    line.packet(2, 'D', "ab#Mc#Jd##"); // a, b, CR, c, LF, d, '#': 7 bytes
    line.packet(2, 'D', "ab#Mc#Jd##"); // sent again: not counted again
    line.long_packet(3, 'D', std::string(200, 'z'));
    line.packet(4, 'Z', "");
    EXPECT_FALSE(port_kermit_last_transfer(line.watcher).done);
    line.packet(5, 'B', "");
    const PortKermitTransfer t = port_kermit_last_transfer(line.watcher);
    EXPECT_TRUE(t.done);
    EXPECT_EQ(t.file_bytes, 207u);
    EXPECT_EQ(t.line_bytes, line.sent - before);
    EXPECT_EQ(t.start_ns, start_ns);
    EXPECT_EQ(t.end_ns, line.now_ns);

    // After the transfer, the install answer's bytes are no part of it; the next Send-Init starts anew.
    line.send("U");
    EXPECT_EQ(port_kermit_last_transfer(line.watcher).line_bytes, t.line_bytes);
    line.packet(0, 'S', "~* @-#N1");
    line.packet(1, 'D', "q");
    const PortKermitTransfer next = port_kermit_last_transfer(line.watcher);
    EXPECT_FALSE(next.done);
    EXPECT_EQ(next.file_bytes, 1u);
}

// A Send-Init that proposes the repeat prefix '~': in data a bare '~' starts a repeat sequence (the sender
// prefixes a '~' that is a file byte), a prefixed one is one byte. Without the proposal '~' is one byte.
TEST(PortKermit, RepeatSequencesCountTheirRuns) {
    struct Case {
        const char* name;
        std::string init;
        uint64_t file_bytes;
    };
    // "~~#@": 94 NULs; "~%x": 5 'x'; "#~": one '~'; "a": one.
    const std::string data = "~~#@~%x#~a";
    const std::vector<Case> cases = {
        {"proposed", "~* @-#N3~", 94 + 5 + 1 + 1}, {"not proposed", "~* @-#N3 ", 8}, // ~ ~ #@ ~ % x #~ a
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line line;
        line.packet(0, 'S', c.init + "\" ~~");
        line.packet(1, 'F', "FIRMWA.RPS");
        line.packet(2, 'D', data);
        line.packet(3, 'Z', "");
        line.packet(4, 'B', "");
        EXPECT_EQ(port_kermit_last_transfer(line.watcher).file_bytes, c.file_bytes);
    }
}

} // namespace
