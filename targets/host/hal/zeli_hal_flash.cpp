// The internal flash through the controller's non-secure registers (here the flash model's).

#include "zeli_hal_flash.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "flash_model.h"
#include "host_kernel.h"

#include <cstring>

#define TAG "ZeliHalFlash"

namespace {

constexpr uint32_t kWaitUs = 1000000u;
constexpr uint32_t kEraseWaitUs = 3000000u;
constexpr uint32_t kQuadWord = 16u;
constexpr uint32_t kBurst = 128u;

// A wait measured on the CPU cycle counter: the scheduler is held off while it runs.
struct CycleTimer {
    uint32_t start;
    uint32_t timeout;
};

CycleTimer timer_start(uint32_t timeout_us) {
    const uint64_t cycles = (uint64_t)timeout_us * zeli_get_cycles_per_us();
    zeli_check(cycles <= UINT32_MAX);
    return CycleTimer{kern_cycles(), (uint32_t)cycles};
}

bool timer_expired(const CycleTimer& timer) {
    return kern_cycles() - timer.start >= timer.timeout;
}

// Polls the status register until `done` holds; false when the timer ran out first.
template <typename Done> bool wait_status(uint32_t timeout_us, Done done) {
    const CycleTimer timer = timer_start(timeout_us);
    while(true) {
        const bool met = done(flash_model_read_nssr());
        const bool expired = timer_expired(timer);
        if(met) {
            return !expired;
        }
        if(expired) {
            return false;
        }
    }
}

bool idle(uint32_t sr) {
    return (sr & FLASH_NSSR_BSY) == 0;
}

void unlock() {
    if(flash_model_read_nscr() & FLASH_NSCR_LOCK) {
        flash_model_write_nskeyr(FLASH_MODEL_KEY1);
        flash_model_write_nskeyr(FLASH_MODEL_KEY2);
    }
}

void lock() {
    flash_model_write_nscr(flash_model_read_nscr() | FLASH_NSCR_LOCK);
}

void set_cr(uint32_t set, uint32_t clear) {
    flash_model_write_nscr((flash_model_read_nscr() & ~clear) | set);
}

void clear_errors() {
    flash_model_write_nssr(FLASH_NSSR_ERRORS);
}

// What went wrong inside a critical section, logged once the section is left.
struct Fault {
    const char* step = nullptr;
    uint32_t status = 0;
};

// Leaves the controller clean for another attempt: the operation bits off, the error flags cleared, the
// controller locked.
void abandon(Fault* fault, const char* step) {
    fault->step = step;
    fault->status = flash_model_read_nssr();
    set_cr(0, FLASH_NSCR_PG | FLASH_NSCR_BWR | FLASH_NSCR_PER);
    clear_errors();
    lock();
}

bool report(const Fault& fault, const char* operation, uint8_t page) {
    if(fault.step == nullptr) {
        return true;
    }
    ZELI_LOG_E(TAG, "%s: %s of page %u failed, status 0x%08lX", fault.step, operation, page,
               (unsigned long)fault.status);
    return false;
}

void store_double_word(uint32_t address, const uint8_t* bytes) {
    flash_model_store(address, bytes, 8);
}

// One burst of 128 bytes at `address`; false (with the fault noted) when the controller failed.
bool program_burst(uint32_t address, const uint8_t* data, Fault* fault) {
    if(!wait_status(kWaitUs, idle)) {
        abandon(fault, "BSY timeout: Burst pre-op");
        return false;
    }
    zeli_check((flash_model_read_nssr() & FLASH_NSSR_WDW) == 0);
    clear_errors();
    set_cr(FLASH_NSCR_PG | FLASH_NSCR_BWR, 0);
    for(uint32_t i = 0; i < kBurst; i += 8) {
        store_double_word(address + i, data + i);
    }
    if(!wait_status(kWaitUs, [](uint32_t sr) { return (sr & FLASH_NSSR_BSY) || !(sr & FLASH_NSSR_WDW); })) {
        abandon(fault, "BSY/WDW timeout: Burst write");
        return false;
    }
    if(!wait_status(kWaitUs, idle)) {
        abandon(fault, "BSY clear timeout: Burst write");
        return false;
    }
    flash_model_write_nssr(FLASH_NSSR_EOP);
    if(flash_model_read_nssr() & FLASH_NSSR_ERRORS) {
        abandon(fault, "error: Burst write");
        return false;
    }
    set_cr(0, FLASH_NSCR_BWR);
    return true;
}

// One quad-word at `address` from `bytes` (16 of them, already padded).
bool program_quad_word(uint32_t address, const uint8_t* bytes, Fault* fault) {
    if(!wait_status(kWaitUs, idle)) {
        abandon(fault, "BSY timeout: QW pre-write");
        return false;
    }
    if(flash_model_read_nssr() & FLASH_NSSR_WDW) {
        clear_errors();
        if(!wait_status(kWaitUs, [](uint32_t sr) { return (sr & FLASH_NSSR_WDW) == 0; })) {
            abandon(fault, "WDW timeout: QW pre-write");
            return false;
        }
    }
    clear_errors();
    set_cr(FLASH_NSCR_PG, 0);
    store_double_word(address, bytes);
    store_double_word(address + 8, bytes + 8);
    if(!wait_status(kWaitUs, [](uint32_t sr) { return (sr & FLASH_NSSR_WDW) == 0; })) {
        abandon(fault, "WDW timeout: QW write");
        return false;
    }
    if(!wait_status(kWaitUs, idle)) {
        abandon(fault, "BSY clear timeout: QW write");
        return false;
    }
    flash_model_write_nssr(FLASH_NSSR_EOP);
    if(flash_model_read_nssr() & FLASH_NSSR_ERRORS) {
        abandon(fault, "error: QW write");
        return false;
    }
    return true;
}

} // namespace

void zeli_hal_flash_init(void) {
    if((flash_model_read_optr() & FLASH_OPTR_BIT28) == 0) {
        return;
    }
    const CycleTimer timer = timer_start(kWaitUs);
    auto wait_idle = [&timer]() {
        while(!idle(flash_model_read_nssr())) {
            if(timer_expired(timer)) {
                return false;
            }
        }
        return !timer_expired(timer);
    };
    ZELI_CRITICAL_ENTER();
    if(!wait_idle()) {
        zeli_crash("BSY timeout");
    }
    unlock();
    flash_model_write_optkeyr(FLASH_MODEL_OPTKEY1);
    flash_model_write_optkeyr(FLASH_MODEL_OPTKEY2);
    flash_model_write_optr(flash_model_read_optr() & ~FLASH_OPTR_BIT28);
    set_cr(FLASH_NSCR_OPTSTRT, 0);
    if(!wait_idle()) {
        zeli_crash("BSY timeout: programming option bytes");
    }
    zeli_check((flash_model_read_nssr() & (FLASH_NSSR_OPTWERR | FLASH_NSSR_PGSERR)) == 0);
    // The reload restarts the chip; on the way back the bit reads clear and this is skipped.
    set_cr(FLASH_NSCR_OBL_LAUNCH, 0);
    lock();
    ZELI_CRITICAL_EXIT();
    zeli_check((flash_model_read_optr() & FLASH_OPTR_BIT28) == 0);
}

size_t zeli_hal_flash_get_base(void) {
    return ZELI_HAL_FLASH_BASE;
}

size_t zeli_hal_flash_get_page_size(void) {
    return ZELI_HAL_FLASH_PAGE_SIZE;
}

size_t zeli_hal_flash_get_size(void) {
    const uint16_t kib = flash_model_read_size_register();
    if(kib == 0 || kib == 0xFFFF) {
        return 4u * 1024u * 1024u;
    }
    return (size_t)(kib / 16u) * 16384u;
}

size_t zeli_hal_flash_get_free_end_address(void) {
    return ZELI_HAL_FLASH_BASE + zeli_hal_flash_get_size();
}

uint16_t zeli_hal_flash_get_page_count(void) {
    return (uint16_t)(zeli_hal_flash_get_size() / ZELI_HAL_FLASH_PAGE_SIZE);
}

uint16_t zeli_hal_flash_get_pages_per_bank(void) {
    return (uint16_t)(zeli_hal_flash_get_size() / (2u * ZELI_HAL_FLASH_PAGE_SIZE));
}

int16_t zeli_hal_flash_get_page_number(size_t address) {
    if(address < ZELI_HAL_FLASH_BASE || address >= zeli_hal_flash_get_free_end_address()) {
        return -1;
    }
    return (int16_t)((address - ZELI_HAL_FLASH_BASE) / ZELI_HAL_FLASH_PAGE_SIZE);
}

bool zeli_hal_flash_erase(uint8_t page) {
    zeli_check(page < zeli_hal_flash_get_page_count());
    const uint16_t per_bank = zeli_hal_flash_get_pages_per_bank();
    Fault fault;
    ZELI_CRITICAL_ENTER();
    unlock();
    if(!wait_status(kWaitUs, idle)) {
        abandon(&fault, "BSY timeout: Erase pre-op");
    } else {
        const bool second_bank = page >= per_bank;
        const uint32_t number = second_bank ? page - per_bank : page;
        set_cr(FLASH_NSCR_PER | (number << FLASH_NSCR_PNB_SHIFT) | (second_bank ? FLASH_NSCR_BKER : 0),
               FLASH_NSCR_PNB_MASK | FLASH_NSCR_BKER);
        set_cr(FLASH_NSCR_STRT, 0);
        if(!wait_status(kEraseWaitUs, idle)) {
            abandon(&fault, "erase timeout");
        } else if(flash_model_read_nssr() & FLASH_NSSR_ERRORS) {
            abandon(&fault, "error: Erase");
        } else {
            flash_model_write_nssr(FLASH_NSSR_EOP);
            set_cr(0, FLASH_NSCR_PER);
            lock();
        }
    }
    ZELI_CRITICAL_EXIT();
    return report(fault, "erase", page);
}

bool zeli_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    zeli_check(page < zeli_hal_flash_get_page_count());
    zeli_check(data);
    zeli_check(length >= 1 && length <= ZELI_HAL_FLASH_PAGE_SIZE);
    if(!zeli_hal_flash_erase(page)) {
        return false;
    }
    const uint32_t start = ZELI_HAL_FLASH_BASE + (uint32_t)page * ZELI_HAL_FLASH_PAGE_SIZE;
    Fault fault;
    ZELI_CRITICAL_ENTER();
    unlock();
    bool ok = true;
    const uint32_t bursts = length / kBurst;
    for(uint32_t i = 0; ok && i < bursts; i++) {
        ok = program_burst(start + i * kBurst, data + i * kBurst, &fault);
    }
    for(uint32_t offset = bursts * kBurst; ok && offset < length; offset += kQuadWord) {
        uint8_t quad_word[kQuadWord];
        memset(quad_word, 0xFF, sizeof(quad_word));
        const uint32_t n = length - offset < kQuadWord ? length - offset : kQuadWord;
        memcpy(quad_word, data + offset, n);
        ok = program_quad_word(start + offset, quad_word, &fault);
    }
    if(ok) {
        set_cr(0, FLASH_NSCR_PG | FLASH_NSCR_BWR);
        lock();
    }
    // Whatever reached the array, no stale copy of the page may be executed.
    flash_model_icache_invalidate();
    ZELI_CRITICAL_EXIT();
    return report(fault, "programming", page);
}

const uint8_t* zeli_hal_flash_get_memory(size_t address, size_t size) {
    return flash_model_memory((uint32_t)address, size);
}
