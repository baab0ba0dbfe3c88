#include "port_kermit.h"

#include "usart_model.h"

#include <vector>

struct PortKermit {
    std::vector<uint8_t> packet; // from the byte after MARK, while inside a packet
    bool in_packet = false;
    uint64_t packet_start_ns = 0;
    bool in_transfer = false;
    int last_data_seq = -1;
    uint8_t repeat = 0; // the repeat prefix the Send-Init proposed
    PortKermitTransfer transfer{};
};

namespace {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEnd = 0x0D;
constexpr uint8_t kQctl = '#';

// The file bytes a data field carries: a prefix and the character after it are one byte; with a repeat
// prefix (0: none), the prefix, tochar(count) and the character as it travels alone are count bytes.
uint64_t data_bytes(const uint8_t* data, size_t size, uint8_t repeat) {
    uint64_t n = 0;
    for(size_t i = 0; i < size; i++) {
        uint64_t count = 1;
        if(repeat && data[i] == repeat && i + 2 < size) {
            count = (uint8_t)(data[i + 1] - 32);
            i += 2;
        }
        if(data[i] == kQctl) {
            i++;
        }
        n += count;
    }
    return n;
}

// How many characters the packet's block check takes: three when they are the 16-bit CRC (reflected CCITT
// polynomial, from 0) of the rest, as once the receiver agreed to block check type 3; one otherwise. A
// packet with the one-character check passes the CRC by chance once in 65536, which costs the figures two
// bytes.
size_t check_length(const std::vector<uint8_t>& p, size_t data_at) {
    if(p.size() < data_at + 3) {
        return 1;
    }
    uint32_t crc = 0;
    for(size_t i = 0; i < p.size() - 3; i++) {
        crc ^= p[i];
        for(int b = 0; b < 8; b++) {
            crc = (crc & 1) ? (crc >> 1) ^ 0x8408u : crc >> 1;
        }
    }
    const uint8_t* c = p.data() + p.size() - 3;
    const bool crc_matches =
        c[0] == ((crc >> 12) & 0x0F) + 32 && c[1] == ((crc >> 6) & 0x3F) + 32 && c[2] == (crc & 0x3F) + 32;
    return crc_matches ? 3 : 1;
}

// LEN SEQ TYPE [LENX1 LENX2 HCHECK] DATA CHECK
void on_packet(PortKermit* w, uint64_t end_ns) {
    const std::vector<uint8_t>& p = w->packet;
    if(p.size() < 4) {
        return;
    }
    const int len = p[0] - 32;
    const int seq = (p[1] - 32) & 63;
    const uint8_t type = p[2];
    const size_t data_at = len == 0 ? 6 : 3;
    if(p.size() < data_at + 1) {
        return;
    }
    if(type == 'S') {
        w->in_transfer = true;
        w->last_data_seq = -1;
        w->transfer = PortKermitTransfer{};
        w->transfer.start_ns = w->packet_start_ns;
        // The packet's bytes so far: MARK, the packet, the CR.
        w->transfer.line_bytes = p.size() + 2;
        // REPT, the ninth field: the sender prefixes a bare prefix character in its data whether or not
        // the receiver agreed, so in its data a bare one always starts a repeat sequence.
        const uint8_t rept = p.size() > 3 + 8 + 1 ? p[3 + 8] : ' ';
        w->repeat = rept != ' ' && rept != kQctl ? rept : 0;
        return;
    }
    if(!w->in_transfer) {
        return;
    }
    if(type == 'D' && seq != w->last_data_seq) {
        w->last_data_seq = seq;
        const size_t check = check_length(p, data_at);
        w->transfer.file_bytes += data_bytes(p.data() + data_at, p.size() - data_at - check, w->repeat);
    } else if(type == 'B') {
        w->transfer.end_ns = end_ns;
        w->transfer.done = true;
        w->in_transfer = false;
    }
}

void probe(uint8_t byte, uint64_t end_ns, void* context) {
    port_kermit_byte(static_cast<PortKermit*>(context), byte, end_ns);
}

PortKermit* watched = nullptr;

} // namespace

PortKermit* port_kermit_alloc(void) {
    return new PortKermit();
}

void port_kermit_free(PortKermit* watcher) {
    delete watcher;
}

void port_kermit_byte(PortKermit* w, uint8_t byte, uint64_t end_ns) {
    if(w->in_transfer) {
        w->transfer.line_bytes++;
    }
    if(byte == kMark) {
        w->packet.clear();
        w->in_packet = true;
        w->packet_start_ns = end_ns;
        return;
    }
    if(!w->in_packet) {
        return;
    }
    if(byte == kEnd) {
        w->in_packet = false;
        on_packet(w, end_ns);
        return;
    }
    w->packet.push_back(byte);
}

PortKermitTransfer port_kermit_last_transfer(const PortKermit* w) {
    return w->transfer;
}

void port_kermit_watch(int usart_index) {
    if(!watched) {
        watched = port_kermit_alloc();
        usart_model_set_tx_probe(usart_model_get(usart_index), probe, watched);
    }
}

PortKermitTransfer port_kermit_watched_transfer(void) {
    return watched ? port_kermit_last_transfer(watched) : PortKermitTransfer{};
}
