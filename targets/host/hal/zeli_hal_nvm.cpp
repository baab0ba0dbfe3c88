#include "zeli_hal_nvm.h"

#include "version/version.h"

#include "backup_sram.h"
#include "core/check.h"
#include "core/log.h"

#include <bit>
#include <cstddef>
#include <cstring>

static_assert(sizeof(NvmData) == 28, "the record's layout is shared with the main firmware");
static_assert(offsetof(NvmData, flags) == 8 && offsetof(NvmData, boot_mode) == 12 &&
                  offsetof(NvmData, fault_data) == 16 && offsetof(NvmData, switch_pos) == 20 &&
                  offsetof(NvmData, version) == 24,
              "the record's layout is shared with the main firmware");
static_assert(std::endian::native == std::endian::little, "the record is stored little-endian");

#define TAG "ZeliHalNvm"

static const NvmMigration nvm_migrations[] = {
    {zeli_hal_nvm_migrate_to_v2, nullptr}, // from version 1
};
static_assert(sizeof(nvm_migrations) / sizeof(nvm_migrations[0]) == ZELI_HAL_NVM_VERSION - 1,
              "one migration per older layout version");

static bool nvm_was_reset = false;

// The record lives at offset 0 of the backup SRAM; every change is written back at once.
static NvmData nvm_load(void) {
    NvmData data;
    backup_sram_read(0, &data, sizeof(data));
    return data;
}

static void nvm_store(const NvmData& data) {
    backup_sram_write(0, &data, sizeof(data));
}

// CRC-32 of IEEE 802.3, bit by bit: the record needs it for a few dozen bytes per start and crash.
static uint32_t nvm_crc32(uint32_t crc, const void* buffer, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        crc ^= bytes[i];
        for(int bit = 0; bit < 8; bit++) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

uint32_t zeli_hal_nvm_version_fingerprint(const Version* version) {
    zeli_check(version);
    const uint8_t fields[] = {
        (uint8_t)(version->magic & 0xFF),
        (uint8_t)(version->magic >> 8),
        version->major,
        version->minor,
        version->target,
    };
    uint32_t crc = nvm_crc32(0, fields, sizeof(fields));
    if(version->git_hash) {
        crc = nvm_crc32(crc, version->git_hash, strlen(version->git_hash));
    }
    return crc;
}

void zeli_hal_nvm_migrate_to_v2(NvmData* data, void* context) {
    (void)context;
    zeli_check(data);
    data->version = zeli_hal_nvm_version_fingerprint(version_get());
}

bool zeli_hal_nvm_is_valid(void) {
    const NvmData data = nvm_load();
    return data.header.magic == ZELI_HAL_NVM_MAGIC && data.header.version != 0;
}

void zeli_hal_nvm_reset(void) {
    NvmData data;
    memset(&data, 0, sizeof(data));
    data.header.magic = ZELI_HAL_NVM_MAGIC;
    data.header.version = ZELI_HAL_NVM_VERSION;
    nvm_store(data);
    nvm_was_reset = true;
}

void zeli_hal_nvm_migrate(uint32_t source_version) {
    zeli_check(source_version >= 1 && source_version <= ZELI_HAL_NVM_VERSION);
    NvmData data = nvm_load();
    for(uint32_t from = source_version; from < ZELI_HAL_NVM_VERSION; from++) {
        const NvmMigration& migration = nvm_migrations[from - 1];
        migration.migrate_callback(&data, migration.context);
    }
    data.header.version = ZELI_HAL_NVM_VERSION;
    nvm_store(data);
}

void zeli_hal_nvm_init_early(void) {
    // On the device: power controller clock, backup domain write access and backup SRAM retention, each
    // awaited. The host's backup SRAM is always powered and writable.
    nvm_was_reset = false;
    if(!zeli_hal_nvm_is_valid()) {
        zeli_hal_nvm_reset();
    } else {
        const uint32_t version = nvm_load().header.version;
        if(version <= 1) {
            zeli_hal_nvm_migrate(version);
        }
    }
    NvmData data = nvm_load();
    data.version = zeli_hal_nvm_version_fingerprint(version_get());
    nvm_store(data);

    // On the device the debug flag also keeps the debug interface alive in low-power modes; the host has
    // no low-power modes, so only the log level follows it.
    if(zeli_hal_nvm_is_flag_set(ZeliHalNvmFlagDebug)) {
        zeli_log_set_level(ZeliLogLevelDebug);
    } else {
        zeli_log_set_level(ZeliLogLevelDefault);
    }
}

void zeli_hal_nvm_init(void) {
    if(nvm_was_reset) {
        zeli_log_print_format(ZeliLogLevelWarn, TAG, "Data was reset");
    }
    zeli_log_print_format(ZeliLogLevelInfo, TAG, "Init OK");
}

bool zeli_hal_nvm_is_flag_set(ZeliHalNvmFlag flag) {
    zeli_check(flag < ZeliHalNvmFlagCount);
    return (nvm_load().flags & (1u << flag)) != 0;
}

void zeli_hal_nvm_set_flag(ZeliHalNvmFlag flag) {
    zeli_check(flag < ZeliHalNvmFlagCount);
    NvmData data = nvm_load();
    data.flags |= 1u << flag;
    nvm_store(data);
}

void zeli_hal_nvm_reset_flag(ZeliHalNvmFlag flag) {
    zeli_check(flag < ZeliHalNvmFlagCount);
    NvmData data = nvm_load();
    data.flags &= ~(1u << flag);
    nvm_store(data);
}

ZeliHalNvmBootMode zeli_hal_nvm_get_boot_mode(void) {
    return (ZeliHalNvmBootMode)nvm_load().boot_mode;
}

void zeli_hal_nvm_set_boot_mode(ZeliHalNvmBootMode mode) {
    zeli_check(mode == ZeliHalNvmBootModeNormal || mode == ZeliHalNvmBootModeUpdate);
    NvmData data = nvm_load();
    data.boot_mode = (uint32_t)mode;
    nvm_store(data);
}

void zeli_hal_nvm_set_fault_data(uint32_t value) {
    NvmData data = nvm_load();
    data.fault_data = value;
    nvm_store(data);
}

uint32_t zeli_hal_nvm_get_fault_data(void) {
    return nvm_load().fault_data;
}

uint32_t zeli_hal_nvm_fault_message_code(const char* text) {
    if(text == nullptr) {
        return 0;
    }
    const uint32_t crc = nvm_crc32(0, text, strlen(text));
    return crc == 0 ? 1u : crc;
}

void zeli_hal_nvm_set_fault_message(const char* text) {
    zeli_hal_nvm_set_fault_data(zeli_hal_nvm_fault_message_code(text));
}

bool zeli_hal_nvm_is_fault_message(const char* text) {
    const uint32_t stored = zeli_hal_nvm_get_fault_data();
    return stored != 0 && stored == zeli_hal_nvm_fault_message_code(text);
}

uint32_t zeli_hal_nvm_get_version(void) {
    return nvm_load().version;
}
