#pragma once
// The Kermit sender with a file in memory and a line that records what it wrote, a scripted receiver that
// acknowledges everything, and a run of a test body in a fresh boot of the image (the sender logs and
// allocates through the runtime).

#include "fkermit/kermit.h"

#include "kermit_wire.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kermit_test {

// The sender with a file in memory and a line that records what was written.
struct Harness {
    std::string file;
    size_t position = 0;
    std::string wire;
    int check = 1;               // the block check of the packets after Send-Init
    int32_t send_limit = -1;     // when >= 0: comms_send writes at most this many bytes
    std::vector<uint32_t> reads; // the lengths src_file_read was asked for, in order
    KermitIo io{read, send};
    Kermit* kermit = nullptr;

    Harness() {
        kermit = kermit_alloc(&io, this);
    }
    ~Harness() {
        kermit_free(kermit);
    }
    static int32_t read(void* context, uint8_t* buffer, uint32_t length) {
        auto* h = static_cast<Harness*>(context);
        h->reads.push_back(length);
        size_t n = std::min<size_t>(length, h->file.size() - h->position);
        std::copy(h->file.begin() + (long)h->position, h->file.begin() + (long)(h->position + n), buffer);
        h->position += n;
        return (int32_t)n;
    }
    static int32_t send(void* context, const uint8_t* buffer, uint32_t length) {
        auto* h = static_cast<Harness*>(context);
        uint32_t n = h->send_limit >= 0 ? std::min<uint32_t>(length, (uint32_t)h->send_limit) : length;
        h->wire.append(reinterpret_cast<const char*>(buffer), n);
        return (int32_t)n;
    }
    bool feed(const std::string& bytes) {
        return kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // The packets written since the last call.
    std::vector<kermit_wire::Packet> take() {
        std::string error;
        std::vector<kermit_wire::Packet> packets = kermit_wire::split(wire, &error, check);
        EXPECT_EQ(error, "") << "malformed output";
        wire.clear();
        return packets;
    }
};

struct Transfer {
    std::vector<kermit_wire::Packet> packets; // every packet the sender wrote, in order
    std::string received;                     // the file as a receiver reassembles it
    bool done = false;
};

// A well-behaved receiver: answers Send-Init with `init_ack`, then acknowledges every packet; the packets
// after Send-Init and its answer carry block check type `check`, both ways. It reads repeat counts when its
// answer named the prefix the sender proposed ('~'), as any receiver would.
inline Transfer run_transfer(Harness& h, const std::string& init_ack, int check = 1) {
    Transfer t;
    const char repeat = init_ack.size() > 8 && init_ack[8] == '~' ? '~' : 0;
    EXPECT_TRUE(kermit_start(h.kermit, 2));
    for(int guard = 0; guard < 100000; guard++) {
        std::vector<kermit_wire::Packet> sent = h.take();
        if(sent.size() != 1) {
            ADD_FAILURE() << "expected one packet, got " << sent.size();
            return t;
        }
        const kermit_wire::Packet& p = sent[0];
        EXPECT_EQ(p.seq, (int)(t.packets.size() % 64)) << "sequence numbers count up and wrap";
        t.packets.push_back(p);
        if(p.type == 'D') {
            t.received += kermit_wire::unprefix(p.data, repeat);
        }
        const bool init = p.type == 'S';
        bool ok = h.feed(kermit_wire::ack(p.seq, init ? init_ack : "", init ? 1 : check));
        if(init) {
            h.check = check;
        }
        EXPECT_TRUE(ok) << "after packet " << p.type << p.seq;
        if(!ok) {
            return t;
        }
        if(!kermit_is_active(h.kermit)) {
            t.done = true;
            EXPECT_EQ(h.wire, "") << "nothing is sent after the final acknowledgement";
            return t;
        }
    }
    ADD_FAILURE() << "transfer did not end";
    return t;
}

// Bytes 0x00 and 0x01 in turn: every one prefixed and no runs, so a chunk encodes to twice its size whether
// or not repeat counts were agreed.
inline std::string alternating_controls(size_t size) {
    std::string s;
    for(size_t i = 0; i < size; i++) {
        s.push_back((char)(i & 1));
    }
    return s;
}

inline std::string types_of(const std::vector<kermit_wire::Packet>& packets) {
    std::string s;
    for(const kermit_wire::Packet& p : packets) {
        s.push_back(p.type);
    }
    return s;
}

inline FirmwareRun run_in_firmware(std::function<void()> body) {
    FirmwareRun run = firmware_run_service(std::move(body));
    EXPECT_TRUE(run.child_ok) << run.failure << "\n" << run.console;
    EXPECT_FALSE(run.crashed) << run.console;
    return run;
}

} // namespace kermit_test
