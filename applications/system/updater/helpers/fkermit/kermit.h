#pragma once
// Kermit file sender: pushes one file to a Kermit receiver (the co-processor's bootloader) as Send-Init,
// file-header, data, end-of-file and break packets, and parses the receiver's answers, which the caller
// feeds in byte by byte as they arrive. No timer, thread or buffer of its own: bytes go out through
// `comms_send`, file contents come in through `src_file_read`, and silence on the line is the caller's
// business.
//
// Repeat counts: Send-Init proposes the repeat prefix '~'; when the receiver's answer names it too, runs of
// equal bytes in data packets go as repeat sequences ('~', tochar(count), the byte). The file is still read
// and sent in the same chunks, a chunk per data packet; only the packets get shorter.
// Damaged answers (a failed check, characters lost or gained on the line, a number that answers no packet
// of the transfer) count as NAKs: the last packet goes again. So do NAKs and repeated acknowledgements of
// the packet before; one packet goes again at most 10 times in a row.
//
// No sliding windows, no 8th-bit prefixing. Data packets use the extended-length form when
// the receiver announces long packets, the normal form otherwise; every packet stays within the lengths the
// receiver announced. Packets received are accepted in normal form only.
//
// Block check: Send-Init proposes type 3 (the 16-bit CRC); the receiver's answer decides. When it names type
// 3 too, every packet after Send-Init and its answer carries type 3, both ways; otherwise everything stays
// type 1, so a receiver that knows only type 1 sees the exchange it always saw (but for the CHKT field).
//
// Messages are logged under the tag "Kermit".

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "fkermit/kermit_check.h"

// Character functions of the protocol (8-bit arithmetic).
static inline uint8_t kermit_tochar(uint8_t x) {
    return (uint8_t)(x + 32);
}
static inline uint8_t kermit_fromchar(uint8_t x) {
    return (uint8_t)(x - 32);
}
static inline uint8_t kermit_ctl(uint8_t x) {
    return (uint8_t)(x ^ 64);
}
static inline uint8_t kermit_next_seq(uint8_t seq) {
    return (uint8_t)((seq + 1) % 64);
}

typedef struct {
    // Reads up to `length` bytes of the file; returns the count read, 0 at its end.
    int32_t (*src_file_read)(void* context, uint8_t* buffer, uint32_t length);
    // Writes the bytes to the line; returns the count written.
    int32_t (*comms_send)(void* context, const uint8_t* buffer, uint32_t length);
} KermitIo;

// One encoded packet, or the data field of a received one.
typedef struct {
    uint8_t* data;
    int32_t sz;
} KermitPacket;

KermitPacket* kermit_packet_alloc(int32_t data_size);
void kermit_packet_free(KermitPacket* packet);

typedef enum : uint8_t {
    KermitPacketTypeInit = 'S',
    KermitPacketTypeFile = 'F',
    KermitPacketTypeData = 'D',
    KermitPacketTypeEof = 'Z',
    KermitPacketTypeBreak = 'B',
    KermitPacketTypeAck = 'Y',
    KermitPacketTypeNak = 'N',
} KermitPacketType;

typedef enum : uint8_t {
    KermitPacketStateError = 0,
    KermitPacketStateWaitMark = 1,
    KermitPacketStateWaitLen = 2,
    KermitPacketStateWaitSeq = 3,
    KermitPacketStateWaitType = 4,
    KermitPacketStateWaitContents = 5,
    KermitPacketStateWaitChecksum = 6,
    KermitPacketStateWaitEnd = 7,
} KermitPacketState;

typedef enum : uint8_t {
    KermitFileTransferStateIdle = 0,
    KermitFileTransferStateSyncParams = 1,
    KermitFileTransferStateSendFileName = 2,
    KermitFileTransferStateSendFileData = 3,
    KermitFileTransferStateSendFileEof = 4,
    KermitFileTransferStateSendBreak = 5,
    KermitFileTransferStateDone = 6,
} KermitFileTransferState;

typedef struct Kermit Kermit;

// `io` must not be null; it and `context` are not owned and must outlive the sender.
Kermit* kermit_alloc(const KermitIo* io, void* context);
void kermit_free(Kermit* kermit);
// Back to the state after allocation: sequence 0, default lengths, nothing retained, receiver waiting for
// a mark, transfer Idle. Run before every transfer.
void kermit_reset_state(Kermit* kermit);
// Sends the Send-Init packet; the receiver is asked to time out after `timeout_seconds` of silence.
// Returns whether the whole packet went out. The transfer must be Idle.
bool kermit_start(Kermit* kermit, uint8_t timeout_seconds);
// Feeds received bytes in order; false at the first byte that breaks the transfer (the rest is not fed).
bool kermit_feed_serial_data(Kermit* kermit, const uint8_t* data, size_t length);
// Feeds one received byte; false means the transfer is broken and the attempt must be abandoned.
bool kermit_feed_byte(Kermit* kermit, uint8_t c);
// True until the final acknowledgement has been processed.
bool kermit_is_active(const Kermit* kermit);
KermitFileTransferState kermit_get_file_transfer_state(const Kermit* kermit);
// The block check of the packets after Send-Init: type 1 until the receiver's answer agreed to type 3.
KermitBlockCheck kermit_get_block_check(const Kermit* kermit);
// Whether data packets carry repeat counts: false until the receiver's answer agreed to them.
bool kermit_uses_repeat_counts(const Kermit* kermit);
