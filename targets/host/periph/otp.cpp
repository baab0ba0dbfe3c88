/*
 * Keeps the one-time-programmable area in memory, backed by a file in the device folder. The first
 * access after a power-on loads it through current(); reads copy from that image, and programming
 * checks, changes and stores it in one call, so dropping the image at a power-on loses no
 * programmed line. The unique id bypasses the image and is loaded from its own file on each call.
 */
#include "otp.h"

#include "device.h"

#include <cstring>

namespace {

struct Otp {
    uint8_t bytes[OTP_SIZE + 4]; // the area, then the mask of programmed lines
    uint32_t programmed;
    bool loaded;
};

Otp otp;

bool line_is_erased(const uint8_t* line) {
    for(size_t i = 0; i < OTP_LINE_SIZE; i++) {
        if(line[i] != 0xFF) {
            return false;
        }
    }
    return true;
}

Otp& current() {
    if(!otp.loaded) {
        // The defaults go in before the load, so what a missing or shorter file does not supply
        // stays erased, with an empty mask.
        memset(otp.bytes, 0xFF, OTP_SIZE);
        memset(otp.bytes + OTP_SIZE, 0, 4);
        hostdev_load(OTP_FILE, otp.bytes, sizeof(otp.bytes));
        const uint8_t* m = otp.bytes + OTP_SIZE;
        otp.programmed = (uint32_t)m[0] | (uint32_t)m[1] << 8 | (uint32_t)m[2] << 16 | (uint32_t)m[3] << 24;
        for(size_t line = 0; line < OTP_LINES; line++) {
            if(!line_is_erased(otp.bytes + line * OTP_LINE_SIZE)) {
                // Marks lines that hold data but have no mask bit, as after loading a 512-byte
                // file. A line programmed with all 0xFF is known by its mask bit alone.
                otp.programmed |= 1u << line;
            }
        }
        otp.loaded = true;
    }
    return otp;
}

void check_range(const char* what, size_t offset, size_t size) {
    // Subtracting after the first test avoids an overflow in offset + size: offset 500 leaves 12
    // bytes, so size 16 fails.
    if(offset > OTP_SIZE || size > OTP_SIZE - offset) {
        hostdev_fail("OTP %s of %zu bytes at %zu is outside the %u-byte area", what, size, offset, OTP_SIZE);
    }
}

} // namespace

void otp_power_on(void) {
    otp.loaded = false;
}

void otp_read(size_t offset, void* data, size_t size) {
    check_range("read", offset, size);
    memcpy(data, current().bytes + offset, size);
}

void otp_program(size_t offset, const void* data, size_t size) {
    check_range("programming", offset, size);
    if(offset % OTP_LINE_SIZE != 0 || size % OTP_LINE_SIZE != 0 || size == 0) {
        hostdev_fail("OTP programming of %zu bytes at %zu is not made of whole 16-byte lines", size, offset);
    }
    Otp& o = current();
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // Check every line before changing any: a refused operation leaves the area as it was.
    for(size_t at = 0; at < size; at += OTP_LINE_SIZE) {
        const size_t line = (offset + at) / OTP_LINE_SIZE;
        const uint8_t* old = o.bytes + offset + at;
        for(size_t i = 0; i < OTP_LINE_SIZE; i++) {
            // Finds bits that are 1 in the new byte and 0 in the old one: 0x1F over 0x0F leaves
            // 0x10 and is refused.
            if((in[at + i] & ~old[i]) != 0) {
                hostdev_fail("OTP line %zu: programming would set bits that are already 0 (byte %zu: 0x%02X "
                             "over 0x%02X)",
                             line, i, in[at + i], old[i]);
            }
        }
        // Still needed after the bit test, which lets through data that only clears bits or
        // changes none.
        if(o.programmed & (1u << line)) {
            hostdev_fail("OTP line %zu is already programmed; each line can be programmed once", line);
        }
    }
    for(size_t at = 0; at < size; at += OTP_LINE_SIZE) {
        memcpy(o.bytes + offset + at, in + at, OTP_LINE_SIZE);
        o.programmed |= 1u << ((offset + at) / OTP_LINE_SIZE);
    }
    uint8_t* m = o.bytes + OTP_SIZE;
    for(int i = 0; i < 4; i++) {
        m[i] = (uint8_t)(o.programmed >> (8 * i));
    }
    hostdev_store(OTP_FILE, o.bytes, sizeof(o.bytes));
}

bool otp_is_line_programmed(size_t line) {
    if(line >= OTP_LINES) {
        hostdev_fail("OTP has no line %zu", line);
    }
    return (current().programmed & (1u << line)) != 0;
}

void otp_read_unique_id(uint8_t id[OTP_UNIQUE_ID_SIZE]) {
    static const uint8_t fallback[OTP_UNIQUE_ID_SIZE] = OTP_DEFAULT_UNIQUE_ID;
    uint8_t file[OTP_UNIQUE_ID_SIZE];
    const size_t got = hostdev_load(OTP_UNIQUE_ID_FILE, file, sizeof(file));
    // A load of 0 bytes selects the default id; a short one stops the host, since the rest of the
    // buffer would be uninitialised.
    if(got == 0) {
        memcpy(id, fallback, sizeof(fallback));
        return;
    }
    if(got != OTP_UNIQUE_ID_SIZE) {
        hostdev_fail("%s holds %zu bytes instead of %u", OTP_UNIQUE_ID_FILE, got, OTP_UNIQUE_ID_SIZE);
    }
    memcpy(id, file, sizeof(file));
}
