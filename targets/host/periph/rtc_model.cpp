/*
 * Keeps the oscillator flags, backup registers and calendar in one struct that is loaded from its
 * file on first use and stored after changes. The calendar has no running counter: it holds a base
 * count and the virtual time of that count, and rebase() turns the time elapsed since then into
 * whole seconds. Control runs in a fixed order, enforced by stopping the host: start the
 * oscillator, select it, start the calendar, then set it.
 */
#include "rtc_model.h"

#include "device.h"
#include "host_kernel.h"

#include <cstring>

namespace {

// What rtc.bin holds, field by field in this order, little-endian on the host.
struct RtcState {
    // The fields leave no padding (160 bytes in all), so the struct can be stored raw and compared
    // with memcmp.
    uint32_t magic;
    uint8_t lse_on;
    uint8_t lse_drive;
    uint8_t lse_selected;
    uint8_t calendar_running;
    uint32_t async_prescaler;
    uint32_t sync_prescaler;
    uint64_t base_seconds;
    uint64_t base_time_ns;
    uint32_t backup[RTC_MODEL_BACKUP_REGISTERS];
};

constexpr uint32_t kRtcFileMagic = 0x31435452; // "RTC1"

struct RtcModel {
    RtcState state;
    bool loaded;
};

RtcModel rtc;

// Loads the file once per power-on. No data gives a zeroed state with the magic set; a wrong size
// or magic stops the host, so a foreign file is not overwritten.
RtcState& current() {
    if(!rtc.loaded) {
        RtcState s{};
        const size_t got = hostdev_load(RTC_MODEL_FILE, &s, sizeof(s));
        if(got == 0) {
            s = RtcState{};
            s.magic = kRtcFileMagic;
        } else if(got != sizeof(s) || s.magic != kRtcFileMagic) {
            hostdev_fail("%s is not a clock state file of this simulator",
                         hostdev_path(RTC_MODEL_FILE).c_str());
        }
        rtc.state = s;
        rtc.loaded = true;
    }
    return rtc.state;
}

void store() {
    hostdev_store(RTC_MODEL_FILE, &rtc.state, sizeof(rtc.state));
}

// Oscillator clocks per calendar second: prescalers 127 and 255 give 128 * 256 = 32768.
uint64_t ticks_per_second(const RtcState& s) {
    return (uint64_t)(s.async_prescaler + 1) * (s.sync_prescaler + 1);
}

// Moves the base to the current virtual time, keeping the fraction of a second not yet counted.
void rebase(RtcState& s) {
    const uint64_t now = kern_time_ns();
    // A stopped calendar, or a base time left by an earlier run, only moves the base; no seconds
    // are added.
    if(!s.calendar_running || now < s.base_time_ns) {
        s.base_time_ns = now;
        return;
    }
    // 128 bits, because elapsed * 32768 would pass 64 bits after about 6.5 days of virtual time.
    const unsigned __int128 elapsed = now - s.base_time_ns;
    const unsigned __int128 scale = (unsigned __int128)ticks_per_second(s) * 1000000000u;
    const uint64_t seconds = (uint64_t)(elapsed * RTC_MODEL_LSE_HZ / scale);
    s.base_seconds += seconds;
    // Advances only by the seconds counted: at 32768 clocks per second, 2.5 s elapsed adds 2 to
    // the count and 2000000000 ns to the base, leaving 0.5 s for the next call.
    s.base_time_ns += (uint64_t)(seconds * scale / RTC_MODEL_LSE_HZ);
}

void check_register(uint32_t index) {
    if(index >= RTC_MODEL_BACKUP_REGISTERS) {
        hostdev_fail("the clock has no backup register %u", index);
    }
}

} // namespace

void rtc_model_power_on(void) {
    rtc.loaded = false;
}

bool rtc_model_lse_is_on(void) {
    return current().lse_on != 0;
}

bool rtc_model_lse_is_ready(void) {
    return current().lse_on != 0;
}

bool rtc_model_lse_is_selected(void) {
    return current().lse_selected != 0;
}

void rtc_model_start_lse(uint8_t drive) {
    if(drive > 3) {
        hostdev_fail("oscillator drive strength %u does not exist", drive);
    }
    RtcState& s = current();
    s.lse_on = 1;
    s.lse_drive = drive;
    store();
}

void rtc_model_select_lse(void) {
    RtcState& s = current();
    if(!s.lse_on) {
        hostdev_fail("the clock's source was switched to the oscillator before it was ready");
    }
    s.lse_selected = 1;
    store();
}

void rtc_model_backup_domain_reset(void) {
    // Loads first, so a file that is not a clock state stops the host before the reset overwrites
    // it.
    current();
    rtc.state = RtcState{};
    rtc.state.magic = kRtcFileMagic;
    store();
}

uint32_t rtc_model_read_backup(uint32_t index) {
    check_register(index);
    return current().backup[index];
}

void rtc_model_write_backup(uint32_t index, uint32_t value) {
    check_register(index);
    current().backup[index] = value;
    store();
}

void rtc_model_start_calendar(uint32_t async_prescaler, uint32_t sync_prescaler) {
    RtcState& s = current();
    if(!s.lse_selected) {
        hostdev_fail("the calendar was started without the oscillator as its source");
    }
    if(async_prescaler > 127 || sync_prescaler > 32767) {
        hostdev_fail("calendar prescalers %u/%u are out of range", async_prescaler, sync_prescaler);
    }
    if(s.calendar_running && s.async_prescaler == async_prescaler && s.sync_prescaler == sync_prescaler) {
        return;
    }
    // Must come before the new values: time so far counts at the old rate, and a stopped calendar
    // starts from now rather than from its old base time.
    rebase(s);
    s.calendar_running = 1;
    s.async_prescaler = async_prescaler;
    s.sync_prescaler = sync_prescaler;
    store();
}

bool rtc_model_calendar_is_running(void) {
    return current().calendar_running != 0;
}

uint64_t rtc_model_get_seconds(void) {
    RtcState& s = current();
    const RtcState before = s;
    rebase(s);
    // Saves a file write when less than a second has passed and rebase() changed nothing.
    if(memcmp(&before, &s, sizeof(s)) != 0) {
        store();
    }
    return s.base_seconds;
}

void rtc_model_set_seconds(uint64_t seconds) {
    RtcState& s = current();
    if(!s.calendar_running) {
        hostdev_fail("the calendar was set while it was stopped");
    }
    s.base_seconds = seconds;
    // The new second begins now; any fraction of the old one is dropped.
    s.base_time_ns = kern_time_ns();
    store();
}
