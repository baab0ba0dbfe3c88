#include "zeli_hal_version.h"

#include "core/check.h"
#include "core/log.h"
#include "core/printf.h"
#include "otp.h"
#include "version/version.h"

#include <cstring>

static_assert(sizeof(ZeliHalFlashOtpHeader) == 4, "identity block header");
static_assert(sizeof(Otp1Data) == 26, "identity block 1");
static_assert(sizeof(Otp2Data) == 10, "identity block 2");
static_assert(sizeof(Otp3Data) == 61, "identity block 3");
static_assert(sizeof(Otp4Data) == 128, "identity block 4");

#define TAG "ZeliHalVersion"
#define BLOCKS 4u

namespace {

const char* const unknown_text = "Unknown";

struct Identity {
    ZeliHalVersionState state;
    uint8_t blocks[BLOCKS][ZELI_HAL_FLASH_OTP_BLOCK_SIZE];
    bool initialised;
};

Identity identity;

const size_t block_struct_size[BLOCKS] = {sizeof(Otp1Data), sizeof(Otp2Data), sizeof(Otp3Data),
                                          sizeof(Otp4Data)};

size_t block_slot(ZeliHalFlashOtpBlock block) {
    if(block < ZeliHalFlashOtpBlock1 || block > ZeliHalFlashOtpBlock4) {
        zeli_crash();
    }
    return (size_t)block - 1;
}

bool block_is_provisioned(ZeliHalFlashOtpBlock block, const uint8_t* data) {
    const size_t size = block_struct_size[block_slot(block)];
    bool erased = true;
    for(size_t i = 0; i < size; i++) {
        if(data[i] != 0xFF) {
            erased = false;
            break;
        }
    }
    ZeliHalFlashOtpHeader header;
    memcpy(&header, data, sizeof(header));
    return !erased && header.magic == ZELI_HAL_FLASH_OTP_MAGIC && header.index == (uint8_t)block;
}

bool* valid_flag(ZeliHalFlashOtpBlock block) {
    bool* flags[BLOCKS] = {&identity.state.otp1_valid, &identity.state.otp2_valid, &identity.state.otp3_valid,
                           &identity.state.otp4_valid};
    return flags[block_slot(block)];
}

const Identity& initialised() {
    zeli_check(identity.initialised);
    return identity;
}

} // namespace

void zeli_hal_version_init(void) {
    ZeliHalVersionState& state = identity.state;
    memset(&state, 0, sizeof(state));

    // The chip's memory holds the id as three little-endian words, lowest first.
    uint8_t raw_uid[OTP_UNIQUE_ID_SIZE];
    otp_read_unique_id(raw_uid);
    for(size_t i = 0; i < ZELI_HAL_VERSION_UID_SIZE; i++) {
        state.hw_uid[i] = raw_uid[ZELI_HAL_VERSION_UID_SIZE - 1 - i];
    }

    for(uint32_t number = 1; number <= BLOCKS; number++) {
        const ZeliHalFlashOtpBlock block = (ZeliHalFlashOtpBlock)number;
        otp_read((number - 1) * ZELI_HAL_FLASH_OTP_BLOCK_SIZE, identity.blocks[number - 1],
                 ZELI_HAL_FLASH_OTP_BLOCK_SIZE);
        *valid_flag(block) = block_is_provisioned(block, identity.blocks[number - 1]);
    }

    if(state.otp1_valid) {
        Otp1Data otp1;
        memcpy(&otp1, identity.blocks[0], sizeof(otp1));
        size_t length = 0;
        while(length < sizeof(otp1.hw_model) && otp1.hw_model[length] != '\0') {
            length++;
        }
        memcpy(state.model_code, otp1.hw_model, length);
        state.model_code[length] = '\0';
        zeli_snprintf(state.hw_version_code, sizeof(state.hw_version_code), "%hhu.F%hhu.B%hhu.C%hhu",
                      otp1.hw_version, otp1.hw_target, otp1.hw_body, otp1.hw_connect);
        memcpy(state.usb_mac, otp1.u5_usb_mac, sizeof(state.usb_mac));
    } else {
        strcpy(state.model_code, unknown_text);
        strcpy(state.hw_version_code, unknown_text);
        state.usb_mac[0] = 0x02;
        for(size_t i = 0; i < 5; i++) {
            state.usb_mac[1 + i] =
                state.hw_uid[i] ^ state.hw_uid[i + 5] ^ (i < 2 ? state.hw_uid[i + 10] : (uint8_t)0);
        }
    }
    identity.initialised = true;

    zeli_log_print_format(ZeliLogLevelInfo, TAG, "OTP1: %s, OTP2: %s, OTP3: %s, OTP4: %s",
                          state.otp1_valid ? "valid" : "empty", state.otp2_valid ? "valid" : "empty",
                          state.otp3_valid ? "valid" : "empty", state.otp4_valid ? "valid" : "empty");
}

bool zeli_hal_version_is_otp_valid(ZeliHalFlashOtpBlock block) {
    initialised();
    return *valid_flag(block);
}

const void* zeli_hal_version_get_otp_data(ZeliHalFlashOtpBlock block) {
    return initialised().blocks[block_slot(block)];
}

const char* zeli_hal_version_get_model_code(void) {
    return initialised().state.model_code;
}

const char* zeli_hal_version_get_hw_version_code(void) {
    return initialised().state.hw_version_code;
}

const uint8_t* zeli_hal_version_get_usb_mac(void) {
    return initialised().state.usb_mac;
}

const uint8_t* zeli_hal_version_get_uid(void) {
    return initialised().state.hw_uid;
}

const ZeliHalVersionState* zeli_hal_version_get_state(void) {
    return &initialised().state;
}

uint8_t zeli_hal_version_get_hw_target(void) {
    const Identity& id = initialised();
    if(id.state.otp1_valid) {
        Otp1Data otp1;
        memcpy(&otp1, id.blocks[0], sizeof(otp1));
        return otp1.hw_target;
    }
    return version_get_target(version_get());
}

bool zeli_hal_version_check_target_match(void) {
    return zeli_hal_version_get_hw_target() == version_get_target(version_get());
}
