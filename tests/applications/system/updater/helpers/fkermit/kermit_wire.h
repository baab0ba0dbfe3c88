#pragma once
// The receiving end of a Kermit line for tests, written from the protocol's packet layout: splits what the
// sender wrote into packets (normal and extended-length, block check type 1 or 3, both checks verified),
// undoes control prefixing, and builds the receiver's packets.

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

// Block check type 3: CRC-16 with the reflected CCITT polynomial from 0, as three characters (bits 15-12,
// 11-6, 5-0).
inline std::string crc_of(const std::string& bytes, size_t from, size_t to) {
    unsigned crc = 0;
    for(size_t i = from; i < to; i++) {
        crc ^= (uint8_t)bytes[i];
        for(int b = 0; b < 8; b++) {
            crc = (crc & 1) ? (crc >> 1) ^ 0x8408u : crc >> 1;
        }
    }
    return {(char)(((crc >> 12) & 0x0F) + 32), (char)(((crc >> 6) & 0x3F) + 32), (char)((crc & 0x3F) + 32)};
}

// The check characters of type `check` (1 or 3) over bytes [from, to).
inline std::string block_check(int check, const std::string& bytes, size_t from, size_t to) {
    return check == 3 ? crc_of(bytes, from, to) : std::string(1, (char)check_of(bytes, from, to));
}

// Splits `wire` into packets; stops with `error` set at the first malformed one. Send-Init carries type 1,
// every other packet type `check`.
inline std::vector<Packet> split(const std::string& wire, std::string* error, int check = 1) {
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
        const size_t check_length = p.type == 'S' || check != 3 ? 1 : 3;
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
            if(p.length < check_length) {
                *error = "extended length below the check";
                return out;
            }
            data_len = p.length - check_length;
        } else {
            p.length = len;
            data_at = i + 4;
            if(len < 2 + check_length) {
                *error = "length below the check";
                return out;
            }
            data_len = len - 2 - check_length;
        }
        if(data_at + data_len + check_length + 1 > wire.size()) {
            *error = "short packet";
            return out;
        }
        p.data = wire.substr(data_at, data_len);
        const size_t end = data_at + data_len;
        if(wire.substr(end, check_length) != block_check(p.type == 'S' ? 1 : check, wire, i + 1, end)) {
            *error = "check mismatch";
            return out;
        }
        if(wire[end + check_length] != '\r') {
            *error = "no carriage return";
            return out;
        }
        out.push_back(p);
        i = end + check_length + 1;
    }
    return out;
}

// Undoes control prefixing ('#' before a control character's ctl() form, or before a prefix character)
// and, with a repeat prefix (0: none), repeat sequences (the prefix, tochar(count), one character as it
// travels alone).
inline std::string unprefix(const std::string& data, char repeat = 0) {
    std::string out;
    for(size_t i = 0; i < data.size(); i++) {
        uint8_t c = (uint8_t)data[i];
        size_t count = 1;
        if(repeat && c == (uint8_t)repeat && i + 2 < data.size()) {
            count = (uint8_t)data[++i] - 32u;
            c = (uint8_t)data[++i];
        }
        if(c == '#' && i + 1 < data.size()) {
            uint8_t n = (uint8_t)data[++i];
            uint8_t low = n & 0x7F;
            if(low >= 0x3F && low <= 0x5F) {
                n ^= 0x40;
            }
            c = n;
        }
        out.append(count, (char)c);
    }
    return out;
}

// A normal packet as a receiver sends it, with block check type `check`.
inline std::string packet(char type, int seq, const std::string& data, int check = 1) {
    const size_t check_length = check == 3 ? 3 : 1;
    std::string p;
    p.push_back(0x01);
    p.push_back((char)(data.size() + 2 + check_length + 32));
    p.push_back((char)(seq + 32));
    p.push_back(type);
    p += data;
    p += block_check(check, p, 1, p.size());
    p.push_back('\r');
    return p;
}

inline std::string ack(int seq, const std::string& data = "", int check = 1) {
    return packet('Y', seq, data, check);
}

inline std::string nak(int seq, int check = 1) {
    return packet('N', seq, "", check);
}

// The data field of a Send-Init answer in the 13-character layout, with long packets, this extended
// maximum, this block check type (a character: '1', '3', ...) and this repeat prefix (' ': none).
inline std::string init_ack_13(unsigned maxl, unsigned maxlx, char chkt = '1', char rept = ' ') {
    std::string d;
    d.push_back((char)(maxl + 32));
    d += "\" @-#Y"; // TIMO 2, NPAD 0, PADC, EOL CR, QCTL '#', QBIN 'Y'
    d.push_back(chkt);
    d.push_back(rept);           // REPT
    d.push_back((char)(2 + 32)); // CAPAS: long packets
    d.push_back(' ');            // WINDO
    d.push_back((char)(maxlx / 95 + 32));
    d.push_back((char)(maxlx % 95 + 32));
    return d;
}

} // namespace kermit_wire
