#pragma once
// The sender's record, shared by its sending side (kermit.cpp), the answer to Send-Init
// (kermit_params.cpp) and the receiving side (kermit_rx.cpp).

#include "fkermit/kermit.h"

#define KERMIT_MARK 0x01
#define KERMIT_EOL 0x0D

// Packet overhead: LEN counts SEQ, TYPE, the data and the check; the extended length counts the data and
// the check. Received packets are framed as if their check were one character (what comes after TYPE,
// minus one, is the data field); a longer check is taken off the end of that field when it is verified.
#define KERMIT_NORMAL_OVERHEAD 3u
#define KERMIT_SEQ_AND_TYPE 2u

// Capability bits of the CAPAS field (after fromchar): another CAPAS byte follows; long packets.
#define KERMIT_CAPAS_MORE 0x01u
#define KERMIT_CAPAS_LONG_PACKETS 0x02u

// The control prefix, and the repeat prefix this side proposes; a repeat count goes as tochar(count), so one
// sequence carries up to 94 bytes.
#define KERMIT_QCTL '#'
#define KERMIT_REPEAT_PREFIX '~'
#define KERMIT_MAX_REPEAT 94u

// How often one packet is sent again (after NAKs, damaged answers, or repeated acknowledgements of the
// packet before it) before the transfer is given up.
#define KERMIT_MAX_RETRIES 10u

// The one name the bootloader is sent.
#define KERMIT_FILE_NAME "FIRMWA.RPS"

typedef struct {
    KermitPacket* contents;
    KermitPacketType type;
    KermitPacketState state;
    uint8_t seq;
    uint8_t len;
    uint32_t sum;
    uint8_t checksum;        // the last check character
    uint8_t length_char;     // LEN as received, for a check over the whole packet
    KermitBlockCheck passed; // the check the complete packet passed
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
    bool long_packets;            // data packets use the extended form
    KermitBlockCheck block_check; // of every packet after Send-Init and its answer
    uint8_t repeat_prefix;        // of the data packets; 0 while the receiver has not agreed to one
    uint8_t retries;              // times the retained packet was sent again
};

// What LEN counts besides the data, and what the extended length counts besides the data.
static inline uint32_t kermit_normal_overhead(const Kermit* kermit) {
    return KERMIT_SEQ_AND_TYPE + kermit_check_length(kermit->block_check);
}
static inline uint32_t kermit_ext_overhead(const Kermit* kermit) {
    return kermit_check_length(kermit->block_check);
}

// The receiver's answer to Send-Init: the lengths and the block check of the packets that follow. False
// when the receiver's lengths leave no room for the file header.
bool kermit_parse_session_params(Kermit* kermit);
// A complete packet that passed its check; false when the transfer cannot go on.
bool kermit_process_packet(Kermit* kermit);
// An answer that arrived damaged (its check failed, or it lost or gained characters): the retained packet
// goes again, as after a NAK. False when the retries are used up or the packet did not go out.
bool kermit_answer_damaged(Kermit* kermit);

// The data field of `length` file bytes, prefixed (and with repeat counts when `repeat_prefix` is not 0);
// writes at most 2 x `length` characters to `output` and returns their count.
uint32_t kermit_encode_data(const uint8_t* input, uint32_t length, uint8_t repeat_prefix, uint8_t* output);
