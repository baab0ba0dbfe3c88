#pragma once
// The device's identity: model, hardware revision and hardware target from the identity blocks of the
// one-time-programmable area, with the build's own target as fallback, and the processor's unique id.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define ZELI_HAL_FLASH_OTP_MAGIC 0x3713u
#define ZELI_HAL_FLASH_OTP_BLOCK_SIZE 128u
#define ZELI_HAL_VERSION_UID_SIZE 12u

// The identity blocks, 128 bytes each from the start of the area.
typedef enum {
    ZeliHalFlashOtpBlock1 = 1,
    ZeliHalFlashOtpBlock2 = 2,
    ZeliHalFlashOtpBlock3 = 3,
    ZeliHalFlashOtpBlock4 = 4,
} ZeliHalFlashOtpBlock;

typedef enum {
    ZeliHalVersionColorUnknown = 0,
    ZeliHalVersionColorWhite = 1,
} ZeliHalVersionColor;

typedef enum {
    ZeliHalVersionKeyCurveNone = 0,
    ZeliHalVersionKeyCurveSecp224r1 = 1,
} ZeliHalVersionKeyCurve;

typedef struct __attribute__((packed)) {
    uint16_t magic;  // ZELI_HAL_FLASH_OTP_MAGIC
    uint8_t index;   // the block's number
    uint8_t version; // not consulted
} ZeliHalFlashOtpHeader;

typedef struct __attribute__((packed)) {
    ZeliHalFlashOtpHeader header;
    uint32_t hw_timestamp;
    uint8_t u5_usb_mac[6];
    char hw_model[8]; // not terminated
    uint8_t hw_version;
    uint8_t hw_target;
    uint8_t hw_body;
    uint8_t hw_connect;
} Otp1Data;

typedef struct __attribute__((packed)) {
    ZeliHalFlashOtpHeader header;
    uint32_t hw_timestamp_qc;
    uint8_t hw_color; // ZeliHalVersionColor
    uint8_t hw_region;
} Otp2Data;

typedef struct __attribute__((packed)) {
    ZeliHalFlashOtpHeader header;
    uint8_t hw_otp3_curve; // ZeliHalVersionKeyCurve
    uint8_t hw_otp3_pkey[56];
} Otp3Data;

typedef struct __attribute__((packed)) {
    ZeliHalFlashOtpHeader header;
    uint8_t hw_otp4_mcu_uid[12];
    uint8_t hw_otp1_signature[56];
    uint8_t hw_otp2_signature[56];
} Otp4Data;

typedef struct {
    bool otp1_valid;
    bool otp2_valid;
    bool otp3_valid;
    bool otp4_valid;
    char model_code[8 + 1];
    char hw_version_code[19 + 1];
    uint8_t usb_mac[6];
    uint8_t hw_uid[ZELI_HAL_VERSION_UID_SIZE]; // most significant byte first
} ZeliHalVersionState;

// Reads the unique id and the blocks, derives the identity and logs which blocks are provisioned.
void zeli_hal_version_init(void);

// Whether `block` is provisioned: not all 0xFF over its structure, right magic, index equal to its number.
bool zeli_hal_version_is_otp_valid(ZeliHalFlashOtpBlock block);
// The block's contents as read at start (128 bytes; the block's structure at the front). A number outside
// 1..4 is a crash.
const void* zeli_hal_version_get_otp_data(ZeliHalFlashOtpBlock block);

// Block 1's model or "Unknown".
const char* zeli_hal_version_get_model_code(void);
// Block 1's "<version>.F<target>.B<body>.C<connect>" or "Unknown".
const char* zeli_hal_version_get_hw_version_code(void);
// Block 1's address, or one derived from the unique id when block 1 is empty: 0x02 (a locally
// administered unicast address), then for i = 0..4 uid[i] ^ uid[i + 5] ^ (i < 2 ? uid[i + 10] : 0), over
// the id most significant byte first.
const uint8_t* zeli_hal_version_get_usb_mac(void);
// The processor's unique id, most significant byte first.
const uint8_t* zeli_hal_version_get_uid(void);
const ZeliHalVersionState* zeli_hal_version_get_state(void);

// Block 1's target when block 1 is provisioned, else the build's target.
uint8_t zeli_hal_version_get_hw_target(void);
// Whether the hardware target is the one this build is made for.
bool zeli_hal_version_check_target_match(void);
