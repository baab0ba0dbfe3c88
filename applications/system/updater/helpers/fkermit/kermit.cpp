#include "fkermit/kermit.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"

#include <string.h>

#define TAG "Kermit"

#define KERMIT_MARK 0x01
#define KERMIT_EOL 0x0D
#define KERMIT_QCTL '#'

// What this side accepts, announced in Send-Init.
#define KERMIT_MAX_PACKET_LENGTH 94u
#define KERMIT_MAX_EXT_PACKET_LENGTH 9024u // 94 * 95 + 94: the most two length characters carry
// What the protocol assumes when the receiver leaves a field out (or sends it blank).
#define KERMIT_PROTOCOL_DEFAULT_MAXL 80u
#define KERMIT_PROTOCOL_DEFAULT_MAXLX 500u

// Capability bits of the CAPAS field (after fromchar): another CAPAS byte follows; long packets.
#define KERMIT_CAPAS_MORE 0x01u
#define KERMIT_CAPAS_LONG_PACKETS 0x02u

// Packet overhead: LEN counts SEQ, TYPE, the data and the check; the extended length counts the data and
// the check.
#define KERMIT_NORMAL_OVERHEAD 3u
#define KERMIT_EXT_OVERHEAD 1u

#define KERMIT_FILE_NAME "FIRMWA.RPS"

typedef struct {
    uint8_t mark;
    uint8_t length;
    uint8_t seq;
    uint8_t type;
} KermitPacketHeader;

typedef struct {
    uint8_t mark;
    uint8_t blank;
    uint8_t seq;
    uint8_t type;
    uint8_t length1;
    uint8_t length2;
    uint8_t header_checksum;
} KermitPacketExtHeader;

typedef struct {
    uint8_t checksum;
    uint8_t end;
} KermitPacketFooter;

typedef struct {
    uint8_t maxl;
    uint8_t timo;
    uint8_t npad;
    uint8_t padc;
    uint8_t eol;
    uint8_t qctl;
    uint8_t ebq;
    uint8_t bct;
    uint8_t rpt;
    uint8_t capas;
    uint8_t wslots;
    uint8_t maxlx1;
    uint8_t maxlx2;
} KermitInitPacket;

static_assert(sizeof(KermitPacketHeader) == 4);
static_assert(sizeof(KermitPacketExtHeader) == 7);
static_assert(sizeof(KermitPacketFooter) == 2);
static_assert(sizeof(KermitInitPacket) == 13);

typedef struct {
    KermitPacket* contents;
    KermitPacketType type;
    KermitPacketState state;
    uint8_t seq;
    uint8_t len;
    uint32_t sum;
    uint8_t checksum;
} KermitRx;

struct Kermit {
    uint32_t max_packet_length;     // longest normal packet (the LEN value) the other side accepts
    uint32_t max_ext_packet_length; // longest extended length the other side accepts
    uint8_t seq_counter;
    const KermitIo* io;
    void* io_context;
    KermitRx rx;
    KermitPacket* last_packet;
    KermitFileTransferState file_transfer_state;
    bool long_packets; // data packets use the extended form
};

uint8_t kermit_checksum_fold(uint32_t sum) {
    return kermit_tochar((uint8_t)((sum + ((sum >> 6) & 3)) & 63));
}

uint8_t kermit_checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for(size_t i = 0; i < length; i++) {
        sum += data[i];
    }
    return kermit_checksum_fold(sum);
}

KermitPacket* kermit_packet_alloc(int32_t data_size) {
    zeli_check(data_size >= 0);
    KermitPacket* packet = static_cast<KermitPacket*>(memmgr_malloc(sizeof(KermitPacket)));
    if(data_size > 0) {
        packet->data = static_cast<uint8_t*>(memmgr_malloc((size_t)data_size));
    }
    packet->sz = data_size;
    return packet;
}

void kermit_packet_free(KermitPacket* packet) {
    if(!packet) {
        return;
    }
    memmgr_free(packet->data);
    memmgr_free(packet);
}

Kermit* kermit_alloc(const KermitIo* io, void* context) {
    zeli_check(io);
    Kermit* kermit = static_cast<Kermit*>(memmgr_malloc(sizeof(Kermit)));
    kermit->io = io;
    kermit->io_context = context;
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(Kermit* kermit) {
    zeli_check(kermit);
    kermit_reset_state(kermit);
    memmgr_free(kermit);
}

void kermit_reset_state(Kermit* kermit) {
    zeli_check(kermit);
    kermit->seq_counter = 0;
    kermit->max_packet_length = KERMIT_MAX_PACKET_LENGTH;
    kermit->max_ext_packet_length = KERMIT_MAX_EXT_PACKET_LENGTH;
    kermit->long_packets = true;
    kermit_packet_free(kermit->rx.contents);
    kermit_packet_free(kermit->last_packet);
    kermit->last_packet = nullptr;
    memset(&kermit->rx, 0, sizeof(kermit->rx));
    kermit->rx.state = KermitPacketStateWaitMark;
    kermit->file_transfer_state = KermitFileTransferStateIdle;
}

bool kermit_is_active(const Kermit* kermit) {
    zeli_check(kermit);
    return kermit->file_transfer_state != KermitFileTransferStateDone;
}

KermitFileTransferState kermit_get_file_transfer_state(const Kermit* kermit) {
    zeli_check(kermit);
    return kermit->file_transfer_state;
}

// A normal packet: MARK LEN SEQ TYPE DATA CHECK EOL, with LEN = tochar(length + 3).
static KermitPacket* kermit_create_packet(Kermit* kermit, KermitPacketType type, const uint8_t* data,
                                          uint32_t length) {
    zeli_check(length == 0 || data);
    zeli_check(length + KERMIT_NORMAL_OVERHEAD <= kermit->max_packet_length);
    KermitPacket* packet =
        kermit_packet_alloc((int32_t)(length + sizeof(KermitPacketHeader) + sizeof(KermitPacketFooter)));
    KermitPacketHeader* header = reinterpret_cast<KermitPacketHeader*>(packet->data);
    header->mark = KERMIT_MARK;
    header->length = kermit_tochar((uint8_t)(length + KERMIT_NORMAL_OVERHEAD));
    header->seq = kermit_tochar(kermit->seq_counter);
    header->type = type;
    if(length) {
        memcpy(packet->data + sizeof(KermitPacketHeader), data, length);
    }
    const size_t checked = sizeof(KermitPacketHeader) - 1 + length;
    KermitPacketFooter* footer =
        reinterpret_cast<KermitPacketFooter*>(packet->data + sizeof(KermitPacketHeader) + length);
    footer->checksum = kermit_checksum(packet->data + 1, checked);
    footer->end = KERMIT_EOL;
    kermit->seq_counter = kermit_next_seq(kermit->seq_counter);
    return packet;
}

// An extended-length packet: MARK ' ' SEQ TYPE LENX1 LENX2 HCHECK DATA CHECK EOL, where the extended length
// (length + 1) counts the data and the check.
static KermitPacket* kermit_create_ext_packet(Kermit* kermit, KermitPacketType type, const uint8_t* data,
                                              uint32_t length) {
    zeli_check(data);
    zeli_check(length + KERMIT_EXT_OVERHEAD <= kermit->max_ext_packet_length);
    KermitPacket* packet =
        kermit_packet_alloc((int32_t)(length + sizeof(KermitPacketExtHeader) + sizeof(KermitPacketFooter)));
    KermitPacketExtHeader* header = reinterpret_cast<KermitPacketExtHeader*>(packet->data);
    const uint32_t ext_length = length + KERMIT_EXT_OVERHEAD;
    header->mark = KERMIT_MARK;
    header->blank = kermit_tochar(0);
    header->seq = kermit_tochar(kermit->seq_counter);
    header->type = type;
    header->length1 = kermit_tochar((uint8_t)(ext_length / 95));
    header->length2 = kermit_tochar((uint8_t)(ext_length % 95));
    header->header_checksum = kermit_checksum(packet->data + 1, 5);
    memcpy(packet->data + sizeof(KermitPacketExtHeader), data, length);
    KermitPacketFooter* footer =
        reinterpret_cast<KermitPacketFooter*>(packet->data + sizeof(KermitPacketExtHeader) + length);
    footer->checksum = kermit_checksum(packet->data + 1, sizeof(KermitPacketExtHeader) - 1 + length);
    footer->end = KERMIT_EOL;
    kermit->seq_counter = kermit_next_seq(kermit->seq_counter);
    return packet;
}

static bool kermit_tx_packet(Kermit* kermit, const KermitPacket* packet) {
    zeli_check(packet);
    const int32_t sent = kermit->io->comms_send(kermit->io_context, packet->data, (uint32_t)packet->sz);
    return sent == packet->sz;
}

// Transmits `packet` and keeps it for a retransmission if it went out whole; frees it otherwise.
static bool kermit_tx_and_retain(Kermit* kermit, KermitPacket* packet) {
    const bool complete = kermit_tx_packet(kermit, packet);
    if(complete) {
        kermit->last_packet = packet;
    } else {
        kermit_packet_free(packet);
    }
    return complete;
}

bool kermit_start(Kermit* kermit, uint8_t timeout_seconds) {
    zeli_check(kermit);
    zeli_check(kermit->file_transfer_state == KermitFileTransferStateIdle);
    kermit->file_transfer_state = KermitFileTransferStateSyncParams;
    KermitInitPacket init;
    init.maxl = kermit_tochar((uint8_t)kermit->max_packet_length);
    init.timo = kermit_tochar(timeout_seconds);
    init.npad = kermit_tochar(0);
    init.padc = kermit_ctl(0);
    init.eol = kermit_tochar(KERMIT_EOL);
    init.qctl = KERMIT_QCTL;
    init.ebq = 'N';
    init.bct = '1';
    init.rpt = ' ';
    init.capas = kermit_tochar(KERMIT_CAPAS_LONG_PACKETS);
    init.wslots = kermit_tochar(0);
    init.maxlx1 = kermit_tochar((uint8_t)(kermit->max_ext_packet_length / 95));
    init.maxlx2 = kermit_tochar((uint8_t)(kermit->max_ext_packet_length % 95));
    KermitPacket* packet =
        kermit_create_packet(kermit, KermitPacketTypeInit, reinterpret_cast<uint8_t*>(&init), sizeof(init));
    return kermit_tx_and_retain(kermit, packet);
}

// A length field's value: fromchar, limited to what one character can carry.
static uint32_t kermit_field_value(uint8_t c) {
    const uint8_t value = kermit_fromchar(c);
    return value > 94 ? 94u : value;
}

// The receiver's answer to Send-Init. Its data field holds the fields MAXL TIMO NPAD PADC EOL QCTL QBIN
// CHKT REPT, then one or more CAPAS bytes (each but the last with the continuation bit), then WINDO MAXLX1
// MAXLX2 and possibly more. Every field may be left out from some point on; absent or blank lengths take
// the protocol's defaults (80, and 500 for long packets).
static bool kermit_parse_session_params(Kermit* kermit) {
    zeli_check(kermit->rx.type == KermitPacketTypeAck || kermit->rx.type == KermitPacketTypeNak);
    const uint8_t* data = kermit->rx.contents->data;
    const uint32_t size = (uint32_t)kermit->rx.contents->sz;

    uint32_t maxl = size > 0 ? kermit_field_value(data[0]) : 0;
    kermit->max_packet_length = maxl ? maxl : KERMIT_PROTOCOL_DEFAULT_MAXL;

    uint32_t capas = 0;
    uint32_t next = 9; // the first CAPAS byte
    if(size > next) {
        capas = kermit_fromchar(data[next]);
        while(next < size && (kermit_fromchar(data[next]) & KERMIT_CAPAS_MORE)) {
            next++;
        }
        next++; // past the last CAPAS byte: WINDO
    }
    kermit->long_packets = (capas & KERMIT_CAPAS_LONG_PACKETS) != 0;
    if(kermit->long_packets) {
        const uint32_t maxlx1 = next + 1;
        const uint32_t maxlx2 = next + 2;
        uint32_t maxlx = 0;
        if(size > maxlx1) {
            maxlx = kermit_field_value(data[maxlx1]) * 95 +
                    (size > maxlx2 ? kermit_field_value(data[maxlx2]) : 0);
        }
        kermit->max_ext_packet_length = maxlx ? maxlx : KERMIT_PROTOCOL_DEFAULT_MAXLX;
        // An extended maximum that carries no more data than a normal packet gains nothing.
        const uint32_t normal_capacity = kermit->max_packet_length > KERMIT_NORMAL_OVERHEAD
                                             ? kermit->max_packet_length - KERMIT_NORMAL_OVERHEAD
                                             : 0;
        if(kermit->max_ext_packet_length - KERMIT_EXT_OVERHEAD <= normal_capacity) {
            kermit->long_packets = false;
        }
    }
    if(!kermit->long_packets) {
        kermit->max_ext_packet_length = 0;
    }
    ZELI_LOG_I(TAG, "Established max len: %ld, max ext len: %ld", (long)kermit->max_packet_length,
               (long)kermit->max_ext_packet_length);
    if(kermit->max_packet_length < strlen(KERMIT_FILE_NAME) + KERMIT_NORMAL_OVERHEAD) {
        ZELI_LOG_E(TAG, "Max len %ld too small for the file header", (long)kermit->max_packet_length);
        return false;
    }
    return true;
}

static KermitPacket* kermit_encode_file_header_packet(Kermit* kermit, const char* filename) {
    return kermit_create_packet(kermit, KermitPacketTypeFile, reinterpret_cast<const uint8_t*>(filename),
                                (uint32_t)strlen(filename));
}

// The next chunk of the file as a data packet, or the end-of-file packet when the file is exhausted. A
// chunk holds at most half the packet's data capacity in file bytes, so that even a chunk of nothing but
// prefixed bytes fits.
static KermitPacket* kermit_encode_file_data_packet(Kermit* kermit) {
    zeli_check(kermit->file_transfer_state == KermitFileTransferStateSendFileData);
    const uint32_t capacity = kermit->long_packets ? kermit->max_ext_packet_length - KERMIT_EXT_OVERHEAD
                                                   : kermit->max_packet_length - KERMIT_NORMAL_OVERHEAD;
    zeli_check(capacity >= 2);
    uint8_t* output = static_cast<uint8_t*>(memmgr_malloc(capacity));
    const uint32_t to_read = capacity / 2;
    uint8_t* input = static_cast<uint8_t*>(memmgr_malloc(to_read));
    int32_t got = kermit->io->src_file_read(kermit->io_context, input, to_read);
    if(got < 0) {
        got = 0;
    }
    zeli_check((uint32_t)got <= to_read);
    uint32_t encoded = 0;
    for(int32_t i = 0; i < got; i++) {
        const uint8_t b = input[i];
        if((b & 0x60) == 0 || b == 0x7F) {
            output[encoded++] = KERMIT_QCTL;
            output[encoded++] = kermit_ctl(b);
        } else if(b == KERMIT_QCTL) {
            output[encoded++] = KERMIT_QCTL;
            output[encoded++] = KERMIT_QCTL;
        } else {
            output[encoded++] = b;
        }
    }
    KermitPacket* packet;
    if(encoded == 0) {
        ZELI_LOG_I(TAG, "EOF packet");
        packet = kermit_create_packet(kermit, KermitPacketTypeEof, nullptr, 0);
        kermit->file_transfer_state = KermitFileTransferStateSendFileEof;
    } else if(kermit->long_packets) {
        packet = kermit_create_ext_packet(kermit, KermitPacketTypeData, output, encoded);
    } else {
        packet = kermit_create_packet(kermit, KermitPacketTypeData, output, encoded);
    }
    memmgr_free(input);
    memmgr_free(output);
    return packet;
}

// An acknowledgement of the last packet sent: the next packet by the transfer's state. Returns false when
// the transfer cannot go on; `*packet` is the packet to send, if any.
static bool kermit_process_ack(Kermit* kermit, KermitPacket** packet) {
    kermit_packet_free(kermit->last_packet);
    kermit->last_packet = nullptr;
    switch(kermit->file_transfer_state) {
        case KermitFileTransferStateSyncParams: {
            kermit->file_transfer_state = KermitFileTransferStateSendFileData;
            if(!kermit_parse_session_params(kermit)) {
                return false;
            }
            *packet = kermit_encode_file_header_packet(kermit, KERMIT_FILE_NAME);
            return true;
        }
        case KermitFileTransferStateSendFileData:
            *packet = kermit_encode_file_data_packet(kermit);
            return true;
        case KermitFileTransferStateSendFileEof:
            kermit->file_transfer_state = KermitFileTransferStateSendBreak;
            *packet = kermit_create_packet(kermit, KermitPacketTypeBreak, nullptr, 0);
            return true;
        case KermitFileTransferStateSendBreak:
            kermit->file_transfer_state = KermitFileTransferStateDone;
            ZELI_LOG_I(TAG, "File transfer done");
            return true;
        default:
            ZELI_LOG_E(TAG, "Invalid state for ACK packet: %d", (int)kermit->file_transfer_state);
            return false;
    }
}

// Sends the retained packet again, unchanged; it stays retained if it went out whole.
static bool kermit_retransmit(Kermit* kermit) {
    if(kermit_tx_packet(kermit, kermit->last_packet)) {
        return true;
    }
    kermit_packet_free(kermit->last_packet);
    kermit->last_packet = nullptr;
    return false;
}

static bool kermit_process_packet(Kermit* kermit) {
    zeli_check(kermit->rx.contents);
    const KermitPacketType type = kermit->rx.type;
    // A NAK for the packet after the last one sent says that the last one arrived: it counts as its ACK.
    const bool nak_for_next = type == KermitPacketTypeNak && kermit->rx.seq == kermit->seq_counter;
    // The ACK of the packet before the last one, again: the receiver is still waiting for the last one
    // (some receivers answer a damaged or missing packet so instead of with a NAK). It is sent again.
    const bool ack_for_previous = type == KermitPacketTypeAck && kermit->last_packet &&
                                  kermit->file_transfer_state > KermitFileTransferStateSyncParams &&
                                  kermit_next_seq(kermit_next_seq(kermit->rx.seq)) == kermit->seq_counter;
    if(ack_for_previous) {
        ZELI_LOG_W(TAG, "ACK for the previous packet, retransmitting last packet");
        return kermit_retransmit(kermit);
    }
    if(!nak_for_next && kermit_next_seq(kermit->rx.seq) != kermit->seq_counter) {
        ZELI_LOG_E(TAG, "Broken sequencing");
        return false;
    }
    KermitPacket* packet = nullptr;
    bool result;
    if(type == KermitPacketTypeAck || nak_for_next) {
        result = kermit_process_ack(kermit, &packet);
        if(!result || !packet) {
            return result; // failed, or done: nothing to send
        }
    } else if(type == KermitPacketTypeNak) {
        ZELI_LOG_W(TAG, "NAK received, retransmitting last packet");
        if(!kermit->last_packet) {
            ZELI_LOG_E(TAG, "NAK received with no packet to retransmit");
            return false;
        }
        return kermit_retransmit(kermit);
    } else {
        ZELI_LOG_E(TAG, "Unsupported packet type: '%c' (%02xh)", (char)type, (unsigned)type);
        return false;
    }
    return kermit_tx_and_retain(kermit, packet);
}

static void kermit_rx_error(Kermit* kermit) {
    kermit->rx.state = KermitPacketStateError;
}

bool kermit_feed_byte(Kermit* kermit, uint8_t c) {
    zeli_check(kermit);
    KermitRx* rx = &kermit->rx;
    switch(rx->state) {
        case KermitPacketStateWaitMark:
            if(c == KERMIT_MARK) {
                rx->state = KermitPacketStateWaitLen;
            }
            return true;
        case KermitPacketStateWaitLen: {
            const uint8_t length = kermit_fromchar(c);
            if(length > kermit->max_packet_length) {
                ZELI_LOG_E(TAG, "Invalid packet length: %u > %lu", (unsigned)length,
                           (unsigned long)kermit->max_packet_length);
                kermit_rx_error(kermit);
                return false;
            }
            if(rx->contents) {
                ZELI_LOG_E(TAG, "Packet already allocated but not processed");
                kermit_rx_error(kermit);
                return false;
            }
            if(length < KERMIT_NORMAL_OVERHEAD) {
                ZELI_LOG_E(TAG, "Invalid packet length: %u < 3", (unsigned)length);
                kermit_rx_error(kermit);
                return false;
            }
            rx->len = (uint8_t)(length - KERMIT_NORMAL_OVERHEAD);
            rx->sum = c;
            rx->contents = kermit_packet_alloc(rx->len);
            rx->state = KermitPacketStateWaitSeq;
            return true;
        }
        case KermitPacketStateWaitSeq:
            rx->seq = kermit_fromchar(c);
            rx->sum += c;
            rx->state = KermitPacketStateWaitType;
            return true;
        case KermitPacketStateWaitType:
            rx->type = (KermitPacketType)c;
            rx->sum += c;
            rx->state = rx->len > 0 ? KermitPacketStateWaitContents : KermitPacketStateWaitChecksum;
            return true;
        case KermitPacketStateWaitContents:
            zeli_check(rx->len != 0);
            // A bare carriage return is never a data character of a whole packet: control characters
            // travel prefixed, Send-Init fields are printable. Seen with data still to come, it is the end
            // of a packet that lost bytes on the line; the packet is broken, and feeding the next byte fails
            // instead of reading the receiver's next packet as the rest of this one.
            // The byte is still counted, so as the last data byte a carriage return leaves the error behind
            // and goes on to the check like any other byte. That needs no rule of its own: a packet that
            // ended early cannot pass the check and the end that follow, since what comes after its end is
            // nothing or the next packet's mark and printable length, never a check and a carriage return.
            if(c == KERMIT_EOL) {
                kermit_rx_error(kermit);
            }
            rx->contents->data[rx->contents->sz - rx->len] = c;
            rx->sum += c;
            rx->len--;
            if(rx->len == 0) {
                rx->state = KermitPacketStateWaitChecksum;
            }
            return true;
        case KermitPacketStateWaitChecksum:
            rx->checksum = c;
            rx->state = KermitPacketStateWaitEnd;
            return true;
        case KermitPacketStateWaitEnd: {
            // The end our Send-Init asked for; the EOL field of the receiver's answer is what the receiver
            // wants at the end of the packets it gets.
            if(c != KERMIT_EOL) {
                ZELI_LOG_E(TAG, "Invalid end of packet");
                kermit_rx_error(kermit);
                return false;
            }
            if(kermit_checksum_fold(rx->sum) != rx->checksum) {
                ZELI_LOG_E(TAG, "Checksum mismatch");
                kermit_packet_free(rx->contents);
                rx->contents = nullptr;
                rx->state = KermitPacketStateWaitMark;
                return true;
            }
            const bool result = kermit_process_packet(kermit);
            kermit_packet_free(rx->contents);
            rx->contents = nullptr;
            rx->state = KermitPacketStateWaitMark;
            return result;
        }
        case KermitPacketStateError:
            ZELI_LOG_E(TAG, "Error state");
            ZELI_LOG_E(TAG, "Invalid state: %d", (int)rx->state);
            return false;
        default:
            ZELI_LOG_E(TAG, "Invalid state: %d", (int)rx->state);
            return false;
    }
}

bool kermit_feed_serial_data(Kermit* kermit, const uint8_t* data, size_t length) {
    zeli_check(kermit);
    zeli_check(data);
    zeli_check(length != 0);
    for(size_t i = 0; i < length; i++) {
        if(!kermit_feed_byte(kermit, data[i])) {
            return false;
        }
    }
    return true;
}
