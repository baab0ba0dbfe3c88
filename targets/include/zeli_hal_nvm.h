#pragma once
// The persistent record at the start of the battery-backed backup SRAM: boot mode, persistent flags, the
// last crash message and which image started last. The device's main firmware shares this layout.

#include <stdbool.h>
#include <stdint.h>

// The firmware's version record (version/version.h).
typedef struct Version Version;

#define ZELI_HAL_NVM_MAGIC 0xB00B0005u
#define ZELI_HAL_NVM_VERSION 2u

typedef enum {
    ZeliHalNvmFlagDebug = 0,
    ZeliHalNvmFlagDetailedFilename = 1,
    ZeliHalNvmFlagStorageFormatInternal = 2,
    ZeliHalNvmFlagRebootIntoShippingMode = 3,
    ZeliHalNvmFlagCount = 4,
} ZeliHalNvmFlag;

typedef enum {
    ZeliHalNvmBootModeNormal = 0,
    ZeliHalNvmBootModeUpdate = 1,
} ZeliHalNvmBootMode;

typedef struct {
    uint32_t magic;   // ZELI_HAL_NVM_MAGIC when the record is valid
    uint32_t version; // layout version; 0 means invalid
} NvmDataHeader;

// 28 bytes, little-endian, at offset 0 of the backup SRAM.
//
// The two identifying words hold values that the next start, of this image or another, can check for
// itself: `fault_data` is the code of the last crash message (zeli_hal_nvm_fault_message_code, 0 = none)
// and `version` the fingerprint of the `Version` record of the image that started last
// (zeli_hal_nvm_version_fingerprint).
typedef struct {
    NvmDataHeader header;
    uint32_t flags;      // bit set of ZeliHalNvmFlag
    uint32_t boot_mode;  // ZeliHalNvmBootMode
    uint32_t fault_data; // code of the last crash message
    uint32_t switch_pos; // a stored switch position; not used by this image
    uint32_t version;    // fingerprint of the Version record of the image that started last
} NvmData;

typedef void (*NvmMigrateCallback)(NvmData* data, void* context);

typedef struct {
    NvmMigrateCallback migrate_callback;
    void* context;
} NvmMigration;

// Migration from layout version 1: fills in `version`.
void zeli_hal_nvm_migrate_to_v2(NvmData* data, void* context);

// Early start: validates the record (a reset when invalid, a migration when older), records this image
// in `version`, and sets the log level from the debug flag.
void zeli_hal_nvm_init_early(void);
// Late start: logs "Data was reset" when the early start had to recreate the record, then "Init OK".
void zeli_hal_nvm_init(void);

bool zeli_hal_nvm_is_valid(void);
// Zeroes the record, writes magic and layout version and remembers that a reset happened.
void zeli_hal_nvm_reset(void);
// Runs the migrations from `source_version` (at least 1) up to the current layout, then writes it.
void zeli_hal_nvm_migrate(uint32_t source_version);

bool zeli_hal_nvm_is_flag_set(ZeliHalNvmFlag flag);
void zeli_hal_nvm_set_flag(ZeliHalNvmFlag flag);
void zeli_hal_nvm_reset_flag(ZeliHalNvmFlag flag);

ZeliHalNvmBootMode zeli_hal_nvm_get_boot_mode(void);
void zeli_hal_nvm_set_boot_mode(ZeliHalNvmBootMode mode);

// The raw `fault_data` word.
void zeli_hal_nvm_set_fault_data(uint32_t value);
uint32_t zeli_hal_nvm_get_fault_data(void);
// Stores the code of the crash message `text` in `fault_data`; no text clears it.
void zeli_hal_nvm_set_fault_message(const char* text);
// The code of a crash message: the CRC-32 of its text, never 0 (0 is taken as 1). No text gives 0.
uint32_t zeli_hal_nvm_fault_message_code(const char* text);
// Whether the stored crash message code is that of `text`.
bool zeli_hal_nvm_is_fault_message(const char* text);

// The fingerprint of a Version record: CRC-32 over magic (2 bytes, little-endian), major, minor, target and
// the git hash text (without its terminator).
uint32_t zeli_hal_nvm_version_fingerprint(const Version* version);
// The `version` word: the fingerprint of the image that started last.
uint32_t zeli_hal_nvm_get_version(void);
