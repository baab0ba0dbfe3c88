#pragma once
// The flash's one-time-programmable area (512 bytes in 32 lines of 16 bytes), kept in the device folder as
// "otp.bin" and written through on every change. A missing file reads as all 0xFF: nothing programmed.
//
// The area can never be erased. Programming works on whole 16-byte lines, each line can be programmed
// once, and programming can only clear bits (1 -> 0); anything else is misuse and stops the host with a
// message, since a real part would refuse it with a programming error and keep what it had.
//
// File layout: the 512 bytes of the area, then a 32-bit little-endian mask of the lines programmed so far
// (bit n: line n). A file of only 512 bytes is accepted (the mask then follows from the lines that are not
// all 0xFF), so tools may write the area alone.
//
// The chip's 96-bit unique id lives beside the area: the 12 bytes of the optional file "uid.bin", in the
// order the chip's memory holds them (three little-endian words, lowest first). Without that file every
// simulated chip has the same id, OTP_DEFAULT_UNIQUE_ID: X/Y wafer coordinates 0x001F/0x002A, wafer 5,
// lot "HOSTSIM".

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define OTP_SIZE 512u
#define OTP_LINE_SIZE 16u
#define OTP_LINES (OTP_SIZE / OTP_LINE_SIZE)
#define OTP_FILE "otp.bin"
#define OTP_UNIQUE_ID_FILE "uid.bin"
#define OTP_UNIQUE_ID_SIZE 12u
#define OTP_DEFAULT_UNIQUE_ID                                                                                \
    { 0x1F, 0x00, 0x2A, 0x00, 0x05, 'H', 'O', 'S', 'T', 'S', 'I', 'M' }

// A power-on: the area holds what its file holds (read at the next access).
void otp_power_on(void);
// Copies `size` bytes at `offset`; a range outside the area stops the host.
void otp_read(size_t offset, void* data, size_t size);
// Programs whole lines: `offset` and `size` must be multiples of 16 inside the area, and every line they
// cover must not have been programmed before.
void otp_program(size_t offset, const void* data, size_t size);
bool otp_is_line_programmed(size_t line);
// The chip's unique id, as the chip's memory holds it.
void otp_read_unique_id(uint8_t id[OTP_UNIQUE_ID_SIZE]);
