#pragma once
// Block checks of the Kermit protocol: the character or characters at the end of a packet that let the
// other side see whether the line damaged it. Both cover the packet from LEN to the end of the data field
// (the extended header's own check included).
//
// Type 1 is one character: the 6-bit fold of the sum of the bytes. It lets about one damaged packet in 64
// through. Type 3 is three characters holding a 16-bit CRC (the CCITT polynomial, reflected, starting from
// 0), which lets practically none through on a serial line.

#include <stddef.h>
#include <stdint.h>

typedef enum : uint8_t {
    KermitBlockCheck1 = 1,
    KermitBlockCheck3 = 3,
} KermitBlockCheck;

// Type 1: the fold of a 32-bit sum into six bits (as a printable character), and the check of a byte range.
uint8_t kermit_checksum_fold(uint32_t sum);
uint8_t kermit_checksum(const uint8_t* data, size_t length);

// The 16-bit CRC of a byte range, continued from `crc` (0 for a fresh one).
uint16_t kermit_crc16(uint16_t crc, const uint8_t* data, size_t length);

// The three check characters of a 16-bit CRC: bits 15-12, 11-6 and 5-0, each made printable.
void kermit_crc16_chars(uint16_t crc, uint8_t* out);

// How many characters the check takes on the wire: 1 or 3.
uint32_t kermit_check_length(KermitBlockCheck type);

// Writes the check characters of `data` to `out` (kermit_check_length bytes).
void kermit_check_encode(KermitBlockCheck type, const uint8_t* data, size_t length, uint8_t* out);

// The check type a Send-Init field names, type 1 for anything but '3' (this side knows no other).
KermitBlockCheck kermit_check_from_field(uint8_t field);
