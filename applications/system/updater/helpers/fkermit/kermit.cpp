#include "fkermit/kermit.h"
#include "kermit_i.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"

#include <string.h>

#define TAG "Kermit"

// What this side accepts, announced in Send-Init.
#define KERMIT_MAX_PACKET_LENGTH 94u
#define KERMIT_MAX_EXT_PACKET_LENGTH 9024u // 94 * 95 + 94: the most two length characters carry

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
static_assert(sizeof(KermitInitPacket) == 13);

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
    kermit->block_check = KermitBlockCheck1;
    kermit->repeat_prefix = 0;
    kermit->retries = 0;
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

KermitBlockCheck kermit_get_block_check(const Kermit* kermit) {
    zeli_check(kermit);
    return kermit->block_check;
}

bool kermit_uses_repeat_counts(const Kermit* kermit) {
    zeli_check(kermit);
    return kermit->repeat_prefix != 0;
}

// The block check over LEN ... end of data (`checked` bytes from offset 1) and the end of line after it.
static void kermit_finish_packet(const Kermit* kermit, KermitPacket* packet, size_t checked) {
    uint8_t* check = packet->data + 1 + checked;
    kermit_check_encode(kermit->block_check, packet->data + 1, checked, check);
    check[kermit_check_length(kermit->block_check)] = KERMIT_EOL;
}

// A normal packet: MARK LEN SEQ TYPE DATA CHECK EOL, with LEN = tochar(length + 2 + check length).
static KermitPacket* kermit_create_packet(Kermit* kermit, KermitPacketType type, const uint8_t* data,
                                          uint32_t length) {
    zeli_check(length == 0 || data);
    const uint32_t overhead = kermit_normal_overhead(kermit);
    zeli_check(length + overhead <= kermit->max_packet_length);
    const uint32_t check_length = kermit_check_length(kermit->block_check);
    KermitPacket* packet =
        kermit_packet_alloc((int32_t)(sizeof(KermitPacketHeader) + length + check_length + 1));
    KermitPacketHeader* header = reinterpret_cast<KermitPacketHeader*>(packet->data);
    header->mark = KERMIT_MARK;
    header->length = kermit_tochar((uint8_t)(length + overhead));
    header->seq = kermit_tochar(kermit->seq_counter);
    header->type = type;
    if(length) {
        memcpy(packet->data + sizeof(KermitPacketHeader), data, length);
    }
    kermit_finish_packet(kermit, packet, sizeof(KermitPacketHeader) - 1 + length);
    kermit->seq_counter = kermit_next_seq(kermit->seq_counter);
    return packet;
}

// An extended-length packet: MARK ' ' SEQ TYPE LENX1 LENX2 HCHECK DATA CHECK EOL, where the extended length
// counts the data and the check. The header's own check HCHECK is always the one-character sum, whatever
// the packet's block check.
static KermitPacket* kermit_create_ext_packet(Kermit* kermit, KermitPacketType type, const uint8_t* data,
                                              uint32_t length) {
    zeli_check(data);
    const uint32_t ext_length = length + kermit_ext_overhead(kermit);
    zeli_check(ext_length <= kermit->max_ext_packet_length);
    KermitPacket* packet = kermit_packet_alloc((int32_t)(sizeof(KermitPacketExtHeader) + ext_length + 1));
    KermitPacketExtHeader* header = reinterpret_cast<KermitPacketExtHeader*>(packet->data);
    header->mark = KERMIT_MARK;
    header->blank = kermit_tochar(0);
    header->seq = kermit_tochar(kermit->seq_counter);
    header->type = type;
    header->length1 = kermit_tochar((uint8_t)(ext_length / 95));
    header->length2 = kermit_tochar((uint8_t)(ext_length % 95));
    header->header_checksum = kermit_checksum(packet->data + 1, 5);
    memcpy(packet->data + sizeof(KermitPacketExtHeader), data, length);
    kermit_finish_packet(kermit, packet, sizeof(KermitPacketExtHeader) - 1 + length);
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
        kermit->retries = 0;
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
    init.bct = '0' + KermitBlockCheck3; // proposed; Send-Init itself and its answer carry type 1
    init.rpt = KERMIT_REPEAT_PREFIX;    // proposed; used only when the answer names the same character
    init.capas = kermit_tochar(KERMIT_CAPAS_LONG_PACKETS);
    init.wslots = kermit_tochar(0);
    init.maxlx1 = kermit_tochar((uint8_t)(kermit->max_ext_packet_length / 95));
    init.maxlx2 = kermit_tochar((uint8_t)(kermit->max_ext_packet_length % 95));
    KermitPacket* packet =
        kermit_create_packet(kermit, KermitPacketTypeInit, reinterpret_cast<uint8_t*>(&init), sizeof(init));
    return kermit_tx_and_retain(kermit, packet);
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
    const uint32_t capacity = kermit->long_packets
                                  ? kermit->max_ext_packet_length - kermit_ext_overhead(kermit)
                                  : kermit->max_packet_length - kermit_normal_overhead(kermit);
    zeli_check(capacity >= 2);
    uint8_t* output = static_cast<uint8_t*>(memmgr_malloc(capacity));
    const uint32_t to_read = capacity / 2;
    uint8_t* input = static_cast<uint8_t*>(memmgr_malloc(to_read));
    int32_t got = kermit->io->src_file_read(kermit->io_context, input, to_read);
    if(got < 0) {
        got = 0;
    }
    zeli_check((uint32_t)got <= to_read);
    const uint32_t encoded = kermit_encode_data(input, (uint32_t)got, kermit->repeat_prefix, output);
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

// Sends the retained packet again, unchanged; it stays retained if it went out whole. False when it did not,
// or when it was sent again too often already.
static bool kermit_retransmit(Kermit* kermit) {
    if(kermit->retries >= KERMIT_MAX_RETRIES) {
        ZELI_LOG_E(TAG, "Too many retries");
        return false;
    }
    kermit->retries++;
    if(kermit_tx_packet(kermit, kermit->last_packet)) {
        return true;
    }
    kermit_packet_free(kermit->last_packet);
    kermit->last_packet = nullptr;
    return false;
}

bool kermit_answer_damaged(Kermit* kermit) {
    zeli_check(kermit);
    if(!kermit->last_packet) {
        return true; // nothing waits for an answer (done, or nothing went out): the bytes are noise
    }
    ZELI_LOG_W(TAG, "Damaged answer, retransmitting last packet");
    return kermit_retransmit(kermit);
}

bool kermit_process_packet(Kermit* kermit) {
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
    // Any other number answers no packet of this transfer: an answer whose number the line changed (and
    // whose check still passed). As with a damaged answer, the last packet goes again.
    if(!nak_for_next && kermit_next_seq(kermit->rx.seq) != kermit->seq_counter) {
        ZELI_LOG_W(TAG, "Broken sequencing");
        return kermit_answer_damaged(kermit);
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
