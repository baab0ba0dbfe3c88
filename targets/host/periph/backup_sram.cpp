/*
 * Keeps one image of the SRAM in memory, filled from its file at the first access after a power-on
 * and stored whole on each write. Reads and writes check their range before they touch the image.
 */
#include "backup_sram.h"

#include "device.h"

#include <cstdint>
#include <cstring>

namespace {

struct BackupSram {
    uint8_t bytes[BACKUP_SRAM_SIZE];
    bool loaded;
};

BackupSram sram;

BackupSram& current() {
    if(!sram.loaded) {
        // hostdev_load leaves bytes beyond a short file's end alone, so without this they would
        // keep their values from before the power-on.
        memset(sram.bytes, 0, sizeof(sram.bytes));
        hostdev_load(BACKUP_SRAM_FILE, sram.bytes, sizeof(sram.bytes));
        sram.loaded = true;
    }
    return sram;
}

void check_range(const char* what, size_t offset, size_t size) {
    // Comparing with the remaining room avoids overflow in offset + size: 16 bytes at 2040 fail
    // because only 8 remain.
    if(offset > BACKUP_SRAM_SIZE || size > BACKUP_SRAM_SIZE - offset) {
        hostdev_fail("backup SRAM %s of %zu bytes at %zu is outside its %u bytes", what, size, offset,
                     BACKUP_SRAM_SIZE);
    }
}

} // namespace

void backup_sram_power_on(void) {
    sram.loaded = false;
}

void backup_sram_read(size_t offset, void* data, size_t size) {
    check_range("read", offset, size);
    memcpy(data, current().bytes + offset, size);
}

void backup_sram_write(size_t offset, const void* data, size_t size) {
    check_range("write", offset, size);
    BackupSram& s = current();
    memcpy(s.bytes + offset, data, size);
    hostdev_store(BACKUP_SRAM_FILE, s.bytes, sizeof(s.bytes));
}
