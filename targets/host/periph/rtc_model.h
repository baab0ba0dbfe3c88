#pragma once
// The real-time clock's backup domain: the 32.768 kHz external oscillator and its selection as the clock's
// source, the 32 backup registers and the calendar. Kept in the device folder as "rtc.bin" and written
// through on every change; a missing file is a backup domain that never had power: oscillator off, no
// source selected, registers zero, calendar stopped.
//
// The calendar counts seconds since 2000-01-01 00:00:00 on the virtual clock: it stores a base count and
// the virtual time at which that count was current, and runs at 32768 / ((async + 1) * (sync + 1)) seconds
// per second of virtual time (1 with the usual prescalers 127 and 255). Every access re-bases it, so the
// file holds the count as of the last access. Virtual time starts again at zero with every run; a clock
// that finds virtual time behind its base (a new run) continues from its stored count. The time between
// two runs does not exist for the simulated device.
//
// The oscillator is ready as soon as it is started.

#include <stdbool.h>
#include <stdint.h>

#define RTC_MODEL_FILE "rtc.bin"
#define RTC_MODEL_BACKUP_REGISTERS 32u
#define RTC_MODEL_LSE_HZ 32768u

// A power-on: the backup domain is what its file holds (read at the next access).
void rtc_model_power_on(void);

// The oscillator and the clock source.
bool rtc_model_lse_is_on(void);
bool rtc_model_lse_is_ready(void);
bool rtc_model_lse_is_selected(void);
// Starts the oscillator with a drive strength 0 (lowest) to 3.
void rtc_model_start_lse(uint8_t drive);
// Selects the oscillator as the clock's source; misuse while it is not ready.
void rtc_model_select_lse(void);
// Returns the whole backup domain to its reset state: oscillator off, no source, registers zero, calendar
// stopped.
void rtc_model_backup_domain_reset(void);

// Backup registers; an index of 32 or more stops the host.
uint32_t rtc_model_read_backup(uint32_t index);
void rtc_model_write_backup(uint32_t index, uint32_t value);

// Starts the calendar with these prescalers (asynchronous up to 127, synchronous up to 32767); misuse
// while the oscillator is not the selected source. Restarting with the same prescalers changes nothing.
void rtc_model_start_calendar(uint32_t async_prescaler, uint32_t sync_prescaler);
bool rtc_model_calendar_is_running(void);
// The calendar in seconds since 2000-01-01 00:00:00; setting it requires a running calendar.
uint64_t rtc_model_get_seconds(void);
void rtc_model_set_seconds(uint64_t seconds);
