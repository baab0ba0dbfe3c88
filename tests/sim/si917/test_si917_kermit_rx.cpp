// The stand-in's Kermit receiver against senders that break the protocol's stage order or send another
// file name: each is refused with an error packet and named.

#include "si917_kermit_rx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

char tochar(uint32_t x) {
    return (char)(x + 32);
}

// A normal packet with the type 1 block check, as a sender builds it.
std::string packet(int seq, char type, const std::string& data) {
    std::string p;
    p.push_back((char)0x01);
    p.push_back(tochar((uint32_t)data.size() + 3));
    p.push_back(tochar((uint32_t)seq));
    p.push_back(type);
    p += data;
    uint32_t sum = 0;
    for(size_t i = 1; i < p.size(); i++) {
        sum += (uint8_t)p[i];
    }
    p.push_back(tochar((sum + ((sum >> 6) & 3)) & 63));
    p.push_back('\r');
    return p;
}

struct Packet {
    char type;
    const char* data;
};

struct Outcome {
    Si917KermitReceiver::Result result;
    std::string violation;
    std::string last_reply_type; // of the receiver's last packet
    std::string file;
};

// Sends the packets in sequence from 0; the Send-Init asks for no long packets and no CRC.
Outcome send(const std::vector<Packet>& packets) {
    Si917KermitReceiver rx;
    std::string last;
    rx.send = [&last](const std::string& bytes) { last = bytes; };
    rx.start(Si917KermitReceiver::Settings{});
    int seq = 0;
    for(const Packet& p : packets) {
        for(char c : packet(seq, p.type, p.data)) {
            rx.feed((uint8_t)c);
        }
        seq = (seq + 1) % 64;
    }
    return Outcome{rx.result(), rx.violation(), last.size() > 3 ? std::string(1, last[3]) : "", rx.data()};
}

const Packet kInit = {'S', "~* @-#N1"};

TEST(Si917KermitRx, TheStagesInOrderGiveTheFile) {
    const Outcome ok = send({kInit, {'F', "FIRMWA.RPS"}, {'D', "abc"}, {'D', "#Jdef"}, {'Z', ""}, {'B', ""}});
    EXPECT_EQ(ok.result, Si917KermitReceiver::Result::Done);
    EXPECT_EQ(ok.violation, "");
    EXPECT_EQ(ok.last_reply_type, "Y");
    EXPECT_EQ(ok.file, "abc\ndef");
    // An empty file: the end of file straight after the header.
    EXPECT_EQ(send({kInit, {'F', "FIRMWA.RPS"}, {'Z', ""}, {'B', ""}}).result,
              Si917KermitReceiver::Result::Done);
}

TEST(Si917KermitRx, APacketOutOfOrderOrAnotherNameIsRefused) {
    struct Case {
        const char* what;
        std::vector<Packet> packets;
        const char* violation;
    };
    const Case cases[] = {
        {"data before the header", {kInit, {'D', "abc"}}, "data in the file header stage"},
        {"end of file before the header", {kInit, {'Z', ""}}, "end of file in the file header stage"},
        {"break before the end of file",
         {kInit, {'F', "FIRMWA.RPS"}, {'D', "a"}, {'B', ""}},
         "break in the data stage"},
        {"data after the end of file",
         {kInit, {'F', "FIRMWA.RPS"}, {'Z', ""}, {'D', "a"}},
         "data in the end of file stage"},
        {"a second header",
         {kInit, {'F', "FIRMWA.RPS"}, {'F', "FIRMWA.RPS"}},
         "a file header in the data stage"},
        {"a second Send-Init", {kInit, {'F', "FIRMWA.RPS"}, kInit}, "Send-Init in the data stage"},
        {"another file name",
         {kInit, {'F', "firmware.rps"}},
         "the file name \"firmware.rps\", not \"FIRMWA.RPS\""},
    };
    for(const Case& c : cases) {
        const Outcome out = send(c.packets);
        EXPECT_EQ(out.result, Si917KermitReceiver::Result::Failed) << c.what;
        EXPECT_EQ(out.violation, c.violation) << c.what;
        EXPECT_EQ(out.last_reply_type, "E") << c.what;
    }
}

} // namespace
