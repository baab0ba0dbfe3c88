#pragma once
// The receiving end of a Kermit line for tests, written from the protocol's packet layout: splits what the
// sender wrote into packets (normal and extended-length, block check type 1, both checks verified), undoes
// control prefixing, and builds the receiver's packets.

#include <cstdint>
#include <string>
#include <vector>

namespace kermit_wire {

struct Packet {
    char type = 0;
    int seq = -1;
    bool extended = false;
    unsigned length = 0; // LEN of a normal packet, the extended length of an extended one
    std::string data;    // the data field as sent (still prefixed)
};

inline uint8_t check_of(const std::string& bytes, size_t from, size_t to) {
    uint32_t sum = 0;
    for(size_t i = from; i < to; i++) {
        sum += (uint8_t)bytes[i];
    }
    return (uint8_t)(((sum + ((sum >> 6) & 3)) & 63) + 32);
}

// Splits `wire` into packets; stops with `error` set at the first malformed one.
inline std::vector<Packet> split(const std::string& wire, std::string* error) {
    std::vector<Packet> out;
    size_t i = 0;
    error->clear();
    while(i < wire.size()) {
        if(wire[i] != 0x01) {
            *error = "no mark at offset " + std::to_string(i);
            return out;
        }
        if(i + 4 > wire.size()) {
            *error = "short header";
            return out;
        }
        Packet p;
        const unsigned len = (uint8_t)wire[i + 1] - 32u;
        p.seq = (uint8_t)wire[i + 2] - 32;
        p.type = wire[i + 3];
        size_t data_at;
        size_t data_len;
        if(len == 0) {
            if(i + 7 > wire.size()) {
                *error = "short extended header";
                return out;
            }
            p.extended = true;
            p.length = ((uint8_t)wire[i + 4] - 32u) * 95u + ((uint8_t)wire[i + 5] - 32u);
            if((uint8_t)wire[i + 6] != check_of(wire, i + 1, i + 6)) {
                *error = "header check mismatch";
                return out;
            }
            data_at = i + 7;
            data_len = p.length - 1;
        } else {
            p.length = len;
            data_at = i + 4;
            data_len = len - 3;
        }
        if(data_at + data_len + 2 > wire.size()) {
            *error = "short packet";
            return out;
        }
        p.data = wire.substr(data_at, data_len);
        if((uint8_t)wire[data_at + data_len] != check_of(wire, i + 1, data_at + data_len)) {
            *error = "check mismatch";
            return out;
        }
        if(wire[data_at + data_len + 1] != '\r') {
            *error = "no carriage return";
            return out;
        }
        out.push_back(p);
        i = data_at + data_len + 2;
    }
    return out;
}

// Undoes control prefixing ('#' before a control character's ctl() form, or before '#' itself).
inline std::string unprefix(const std::string& data) {
    std::string out;
    for(size_t i = 0; i < data.size(); i++) {
        uint8_t c = (uint8_t)data[i];
        if(c == '#' && i + 1 < data.size()) {
            uint8_t n = (uint8_t)data[++i];
            uint8_t low = n & 0x7F;
            if(low >= 0x3F && low <= 0x5F) {
                n ^= 0x40;
            }
            out.push_back((char)n);
        } else {
            out.push_back((char)c);
        }
    }
    return out;
}

// A normal packet as a receiver sends it.
inline std::string packet(char type, int seq, const std::string& data) {
    std::string p;
    p.push_back(0x01);
    p.push_back((char)(data.size() + 3 + 32));
    p.push_back((char)(seq + 32));
    p.push_back(type);
    p += data;
    p.push_back((char)check_of(p, 1, p.size()));
    p.push_back('\r');
    return p;
}

inline std::string ack(int seq, const std::string& data = "") {
    return packet('Y', seq, data);
}

inline std::string nak(int seq) {
    return packet('N', seq, "");
}

// The data field of a Send-Init answer in the 13-character layout, with long packets and this extended
// maximum.
inline std::string init_ack_13(unsigned maxl, unsigned maxlx) {
    std::string d;
    d.push_back((char)(maxl + 32));
    d += "\" @-#Y1 ";            // TIMO 2, NPAD 0, PADC, EOL CR, QCTL '#', QBIN 'Y', CHKT '1', REPT none
    d.push_back((char)(2 + 32)); // CAPAS: long packets
    d.push_back(' ');            // WINDO
    d.push_back((char)(maxlx / 95 + 32));
    d.push_back((char)(maxlx % 95 + 32));
    return d;
}

} // namespace kermit_wire
