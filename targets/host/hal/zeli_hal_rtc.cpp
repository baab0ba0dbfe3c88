/*
 * Keeps calendar time as a count of seconds since 2000-01-01 in the RTC model and converts between
 * that count, Unix timestamps and date fields. A read goes from the model's seconds to a timestamp
 * and then to fields; a write takes the reverse path and validates the date first. The early init
 * selects the clock, and the main init starts the calendar.
 */
#include "zeli_hal_rtc.h"

#include "core/check.h"
#include "core/log.h"
#include "rtc_model.h"

#define TAG "ZeliHalRtc"

#define RTC_ASYNC_PRESCALER 127u
#define RTC_SYNC_PRESCALER 255u
#define RTC_EPOCH_TIMESTAMP 946684800u // 2000-01-01 00:00:00
#define RTC_END_TIMESTAMP 4102444800u  // 2100-01-01 00:00:00
#define SECONDS_PER_DAY 86400u

static bool is_leap(uint32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static uint8_t days_in_month(uint32_t year, uint32_t month) {
    static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (month == 2 && is_leap(year)) ? 29 : days[month - 1];
}

// The month is checked before the day because days_in_month indexes its table with month - 1. The
// weekday is not looked at; it is derived from the date on reading.
bool zeli_hal_rtc_validate_datetime(const ZeliHalRtcDateTime* datetime) {
    zeli_check(datetime);
    if(datetime->year < 2000 || datetime->year > 2099 || datetime->month < 1 || datetime->month > 12) {
        return false;
    }
    if(datetime->day < 1 || datetime->day > days_in_month(datetime->year, datetime->month)) {
        return false;
    }
    return datetime->hour < 24 && datetime->minute < 60 && datetime->second < 60;
}

// For 2026-01-01 00:00:00 the loops count 56 years of 365 days plus 14 leap days, 20454 days,
// which gives 1767225600. The last valid second is 4102444799, so the result fits 32 bits.
uint32_t zeli_hal_rtc_datetime_to_timestamp(const ZeliHalRtcDateTime* datetime) {
    zeli_check(zeli_hal_rtc_validate_datetime(datetime));
    uint32_t days = 0;
    for(uint32_t year = 1970; year < datetime->year; year++) {
        days += is_leap(year) ? 366 : 365;
    }
    for(uint32_t month = 1; month < datetime->month; month++) {
        days += days_in_month(datetime->year, month);
    }
    days += datetime->day - 1u;
    return days * SECONDS_PER_DAY + datetime->hour * 3600u + datetime->minute * 60u + datetime->second;
}

// Accepts 2000 up to but not including 2100 and fails the check otherwise. Whole years and then
// whole months are taken off the day count, which leaves a zero-based day of the month.
void zeli_hal_rtc_timestamp_to_datetime(uint32_t timestamp, ZeliHalRtcDateTime* datetime) {
    zeli_check(datetime);
    zeli_check(timestamp >= RTC_EPOCH_TIMESTAMP && timestamp < RTC_END_TIMESTAMP);
    uint32_t days = timestamp / SECONDS_PER_DAY;
    const uint32_t seconds = timestamp % SECONDS_PER_DAY;
    // 1970-01-01 was a Thursday (4).
    datetime->weekday = (uint8_t)((days + 3) % 7 + 1);
    uint32_t year = 1970;
    while(days >= (is_leap(year) ? 366u : 365u)) {
        days -= is_leap(year) ? 366u : 365u;
        year++;
    }
    uint32_t month = 1;
    while(days >= days_in_month(year, month)) {
        days -= days_in_month(year, month);
        month++;
    }
    datetime->year = (uint16_t)year;
    datetime->month = (uint8_t)month;
    datetime->day = (uint8_t)(days + 1);
    datetime->hour = (uint8_t)(seconds / 3600);
    datetime->minute = (uint8_t)(seconds / 60 % 60);
    datetime->second = (uint8_t)(seconds % 60);
}

void zeli_hal_rtc_init_early(void) {
    // A clock that is already selected is left alone, so a restart does not reset the backup
    // domain.
    if(!rtc_model_lse_is_selected()) {
        rtc_model_backup_domain_reset();
        rtc_model_start_lse(0);
        while(!rtc_model_lse_is_ready()) {
        }
        rtc_model_select_lse();
    }
    // The clock's register access needs no enabling on the host.
}

void zeli_hal_rtc_init(void) {
    // (127 + 1) * (255 + 1) = 32768, which divides the 32.768 kHz LSE down to one tick per second.
    rtc_model_start_calendar(RTC_ASYNC_PRESCALER, RTC_SYNC_PRESCALER);
    // The marker tells a first start from a later one; once it is there, the calendar's time is
    // kept.
    if(rtc_model_read_backup(0) != ZELI_HAL_RTC_MARKER) {
        rtc_model_write_backup(0, ZELI_HAL_RTC_MARKER);
        const ZeliHalRtcDateTime first = {
            .hour = 0, .minute = 0, .second = 0, .day = 1, .month = 1, .year = 2026};
        zeli_hal_rtc_set_datetime(&first);
    }
    zeli_log_print_format(ZeliLogLevelInfo, TAG, "Init OK");
}

void zeli_hal_rtc_get_datetime(ZeliHalRtcDateTime* datetime) {
    zeli_check(datetime);
    zeli_hal_rtc_timestamp_to_datetime(zeli_hal_rtc_get_timestamp(), datetime);
}

void zeli_hal_rtc_set_datetime(const ZeliHalRtcDateTime* datetime) {
    const uint32_t timestamp = zeli_hal_rtc_datetime_to_timestamp(datetime);
    rtc_model_set_seconds(timestamp - RTC_EPOCH_TIMESTAMP);
}

uint32_t zeli_hal_rtc_get_timestamp(void) {
    uint64_t seconds = rtc_model_get_seconds();
    // The calendar wraps from 2099 to 2000, as the device's two-digit year does.
    seconds %= (uint64_t)(RTC_END_TIMESTAMP - RTC_EPOCH_TIMESTAMP);
    // After the modulo the sum stays below RTC_END_TIMESTAMP, so it fits 32 bits and passes the
    // range check of the conversion to fields.
    return (uint32_t)(RTC_EPOCH_TIMESTAMP + seconds);
}
