#include "kermit_i.h"

#include "core/check.h"
#include "core/log.h"

#include <string.h>

#define TAG "Kermit"

static void kermit_rx_error(Kermit* kermit) {
    kermit->rx.state = KermitPacketStateError;
}

// Drops the packet being received and waits for the next mark.
static void kermit_rx_drop(KermitRx* rx) {
    kermit_packet_free(rx->contents);
    rx->contents = nullptr;
    rx->state = KermitPacketStateWaitMark;
}

// The answer being received cannot be whole (a length out of range, a carriage return inside its data, no
// carriage return at its end, a failed check): the line lost, gained or changed characters. It counts as
// a NAK: the last packet goes again, within the retry limit, and the receiver waits for the next mark.
static bool kermit_rx_damaged(Kermit* kermit, const char* what) {
    ZELI_LOG_W(TAG, "%s", what);
    kermit_rx_drop(&kermit->rx);
    return kermit_answer_damaged(kermit);
}

// Whether the complete packet passes a type 3 check: its last three characters (the last two of the data
// field as framed, and the check character) are the CRC of the rest. On success they leave the data field.
static bool kermit_rx_verify_crc(KermitRx* rx) {
    KermitPacket* contents = rx->contents;
    if(contents->sz < 2) {
        return false;
    }
    const size_t data_length = (size_t)contents->sz - 2;
    const uint8_t head[] = {rx->length_char, kermit_tochar(rx->seq), (uint8_t)rx->type};
    const uint16_t crc = kermit_crc16(kermit_crc16(0, head, sizeof(head)), contents->data, data_length);
    uint8_t expected[3];
    kermit_crc16_chars(crc, expected);
    const uint8_t got[] = {contents->data[data_length], contents->data[data_length + 1], rx->checksum};
    if(memcmp(expected, got, sizeof(got)) != 0) {
        return false;
    }
    contents->sz = (int32_t)data_length;
    rx->passed = KermitBlockCheck3;
    return true;
}

// The check of a complete packet. Once type 3 is agreed every packet must pass it. Before that, packets
// carry type 1, with one exception while the answer to Send-Init is awaited: a receiver that took Send-Init
// and agreed to type 3, but whose answer was lost, NAKs the next packet in type 3. A NAK has no data, so in
// type 1 its data field is empty and in type 3 it holds two characters: the two cannot be mistaken.
static bool kermit_rx_verify(Kermit* kermit) {
    KermitRx* rx = &kermit->rx;
    const bool may_be_crc = kermit->block_check == KermitBlockCheck3 ||
                            (kermit->file_transfer_state == KermitFileTransferStateSyncParams &&
                             rx->type == KermitPacketTypeNak && rx->contents->sz == 2);
    if(may_be_crc && kermit_rx_verify_crc(rx)) {
        return true;
    }
    if(kermit->block_check == KermitBlockCheck3) {
        return false;
    }
    rx->passed = KermitBlockCheck1;
    return kermit_checksum_fold(rx->sum) == rx->checksum;
}

bool kermit_feed_byte(Kermit* kermit, uint8_t c) {
    zeli_check(kermit);
    KermitRx* rx = &kermit->rx;
    // A mark inside a packet starts the next one: the one before lost characters (its end among them), and
    // what the receiver sends now, mostly its NAK after a time-out, says what it waits for.
    if(c == KERMIT_MARK && rx->state > KermitPacketStateWaitMark && rx->state <= KermitPacketStateWaitEnd) {
        ZELI_LOG_W(TAG, "Packet cut short by the next mark");
        kermit_rx_drop(rx);
    }
    switch(rx->state) {
        case KermitPacketStateWaitMark:
            if(c == KERMIT_MARK) {
                rx->state = KermitPacketStateWaitLen;
            }
            return true;
        case KermitPacketStateWaitLen: {
            const uint8_t length = kermit_fromchar(c);
            if(rx->contents) {
                ZELI_LOG_E(TAG, "Packet already allocated but not processed");
                kermit_rx_error(kermit);
                return false;
            }
            if(length > kermit->max_packet_length) {
                ZELI_LOG_W(TAG, "Invalid packet length: %u > %lu", (unsigned)length,
                           (unsigned long)kermit->max_packet_length);
                return kermit_rx_damaged(kermit, "Damaged answer");
            }
            if(length < KERMIT_NORMAL_OVERHEAD) {
                ZELI_LOG_W(TAG, "Invalid packet length: %u < 3", (unsigned)length);
                return kermit_rx_damaged(kermit, "Damaged answer");
            }
            rx->len = (uint8_t)(length - KERMIT_NORMAL_OVERHEAD);
            rx->sum = c;
            rx->length_char = c;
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
            // of a packet that lost characters on the line.
            // As the last data byte it goes on to the check like any other byte. That needs no rule of its
            // own: a packet that ended early cannot pass the check and the end that follow, since what comes
            // after its end is nothing or the next packet's mark, never a check and a carriage return.
            if(c == KERMIT_EOL && rx->len > 1) {
                return kermit_rx_damaged(kermit, "End of packet inside its data");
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
                return kermit_rx_damaged(kermit, "Invalid end of packet");
            }
            if(!kermit_rx_verify(kermit)) {
                return kermit_rx_damaged(kermit, "Checksum mismatch");
            }
            const bool result = kermit_process_packet(kermit);
            kermit_rx_drop(rx);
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
