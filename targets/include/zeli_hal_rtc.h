#pragma once
// The real-time clock: runs from the 32.768 kHz external oscillator in the backup domain, keeps the date
// across resets and marks its first start in backup register 0.

#include <stdbool.h>
#include <stdint.h>

#define ZELI_HAL_RTC_MARKER 0x10F1u // backup register 0 once the clock has been set

// Calendar date and time, years 2000 to 2099.
typedef struct {
    uint8_t hour;    // 0..23
    uint8_t minute;  // 0..59
    uint8_t second;  // 0..59
    uint8_t day;     // 1..31
    uint8_t month;   // 1..12
    uint16_t year;   // 2000..2099
    uint8_t weekday; // 1 Monday .. 7 Sunday; follows from the date (ignored when setting)
} ZeliHalRtcDateTime;

// On a first power-up (the clock not yet on the external oscillator): resets the backup domain, starts the
// oscillator at its lowest drive, waits for it and selects it.
void zeli_hal_rtc_init_early(void);
// Starts the calendar; on a clock without the marker writes it and sets 2026-01-01 00:00:00.
void zeli_hal_rtc_init(void);

void zeli_hal_rtc_get_datetime(ZeliHalRtcDateTime* datetime);
// A date or time out of range is a check failure.
void zeli_hal_rtc_set_datetime(const ZeliHalRtcDateTime* datetime);
// Seconds since 1970-01-01 00:00:00 of the clock's date and time.
uint32_t zeli_hal_rtc_get_timestamp(void);

// Whether every field (but the weekday) is in range and the day exists in its month.
bool zeli_hal_rtc_validate_datetime(const ZeliHalRtcDateTime* datetime);
uint32_t zeli_hal_rtc_datetime_to_timestamp(const ZeliHalRtcDateTime* datetime);
// `timestamp` must lie in the clock's years.
void zeli_hal_rtc_timestamp_to_datetime(uint32_t timestamp, ZeliHalRtcDateTime* datetime);
