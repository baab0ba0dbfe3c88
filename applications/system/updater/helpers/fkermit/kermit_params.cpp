#include "kermit_i.h"

#include "core/check.h"
#include "core/log.h"

#include <string.h>

#define TAG "Kermit"

// What the protocol assumes when the receiver leaves a field out (or sends it blank).
#define KERMIT_PROTOCOL_DEFAULT_MAXL 80u
#define KERMIT_PROTOCOL_DEFAULT_MAXLX 500u

// A length field's value: fromchar, limited to what one character can carry.
static uint32_t kermit_field_value(uint8_t c) {
    const uint8_t value = kermit_fromchar(c);
    return value > 94 ? 94u : value;
}

// The receiver's answer to Send-Init. Its data field holds the fields MAXL TIMO NPAD PADC EOL QCTL QBIN
// CHKT REPT, then one or more CAPAS bytes (each but the last with the continuation bit), then WINDO MAXLX1
// MAXLX2 and possibly more. Every field may be left out from some point on; absent or blank lengths take
// the protocol's defaults (80, and 500 for long packets).
// CHKT decides the block check: type 3 only when the receiver names it too (this side proposed it), type
// 1 for anything else, an absent field included. An answer that itself came with a type 3 check (the
// receiver took Send-Init, its real answer was lost, and this is its NAK for the next packet) shows that
// the receiver agreed.
bool kermit_parse_session_params(Kermit* kermit) {
    zeli_check(kermit->rx.type == KermitPacketTypeAck || kermit->rx.type == KermitPacketTypeNak);
    const uint8_t* data = kermit->rx.contents->data;
    const uint32_t size = (uint32_t)kermit->rx.contents->sz;

    uint32_t maxl = size > 0 ? kermit_field_value(data[0]) : 0;
    kermit->max_packet_length = maxl ? maxl : KERMIT_PROTOCOL_DEFAULT_MAXL;
    if(kermit->rx.passed == KermitBlockCheck3) {
        kermit->block_check = KermitBlockCheck3;
    } else {
        kermit->block_check = size > 7 ? kermit_check_from_field(data[7]) : KermitBlockCheck1;
    }

    // REPT: repeat counts only when the receiver names the prefix this side proposed.
    kermit->repeat_prefix = size > 8 && data[8] == KERMIT_REPEAT_PREFIX ? KERMIT_REPEAT_PREFIX : 0;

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
        const uint32_t overhead = kermit_normal_overhead(kermit);
        const uint32_t normal_capacity =
            kermit->max_packet_length > overhead ? kermit->max_packet_length - overhead : 0;
        if(kermit->max_ext_packet_length <= kermit_ext_overhead(kermit) ||
           kermit->max_ext_packet_length - kermit_ext_overhead(kermit) <= normal_capacity) {
            kermit->long_packets = false;
        }
    }
    if(!kermit->long_packets) {
        kermit->max_ext_packet_length = 0;
    }
    ZELI_LOG_I(TAG, "Established max len: %ld, max ext len: %ld", (long)kermit->max_packet_length,
               (long)kermit->max_ext_packet_length);
    ZELI_LOG_I(TAG, "Block check type %d, repeat counts %s", (int)kermit->block_check,
               kermit->repeat_prefix ? "on" : "off");
    if(kermit->max_packet_length < strlen(KERMIT_FILE_NAME) + kermit_normal_overhead(kermit)) {
        ZELI_LOG_E(TAG, "Max len %ld too small for the file header", (long)kermit->max_packet_length);
        return false;
    }
    return true;
}
