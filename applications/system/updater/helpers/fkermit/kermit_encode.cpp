#include "kermit_i.h"

// How a byte travels alone: control characters (0x00-0x1F, 0x7F and their 8th-bit forms 0x80-0x9F) as the
// control prefix and their ctl() form; the control prefix and the repeat prefix as the control prefix and
// the character; anything else as it is.
// The repeat prefix is prefixed whether or not the receiver agreed to repeat counts: Send-Init always
// proposes it, and when the receiver's answer is lost (the transfer goes on with the NAK of the next
// packet) this side cannot know whether the receiver now reads a bare '~' as a repeat prefix. Prefixed, it
// reads as '~' either way. It also means that a bare '~' in a data field is always a repeat prefix.
static uint32_t kermit_encode_byte(uint8_t b, uint8_t* out) {
    if((b & 0x60) == 0 || b == 0x7F) {
        out[0] = KERMIT_QCTL;
        out[1] = kermit_ctl(b);
        return 2;
    }
    if(b == KERMIT_QCTL || b == KERMIT_REPEAT_PREFIX) {
        out[0] = KERMIT_QCTL;
        out[1] = b;
        return 2;
    }
    out[0] = b;
    return 1;
}

// A run of n equal bytes goes as one repeat sequence (the repeat prefix, tochar(n), the byte as it travels
// alone) when that is shorter than the bytes one by one: a run of 4 or more plain bytes, of 3 or more
// prefixed ones. Longer runs than one count carries take several sequences.
uint32_t kermit_encode_data(const uint8_t* input, uint32_t length, uint8_t repeat_prefix, uint8_t* output) {
    uint32_t encoded = 0;
    uint32_t i = 0;
    while(i < length) {
        const uint8_t b = input[i];
        uint32_t run = 1;
        if(repeat_prefix) {
            while(i + run < length && run < KERMIT_MAX_REPEAT && input[i + run] == b) {
                run++;
            }
        }
        uint8_t alone[2];
        const uint32_t size = kermit_encode_byte(b, alone);
        if(run > 1 && 2 + size < run * size) {
            output[encoded++] = repeat_prefix;
            output[encoded++] = kermit_tochar((uint8_t)run);
            for(uint32_t k = 0; k < size; k++) {
                output[encoded++] = alone[k];
            }
            i += run;
            continue;
        }
        for(uint32_t k = 0; k < size; k++) {
            output[encoded++] = alone[k];
        }
        i++;
    }
    return encoded;
}
