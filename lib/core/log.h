#pragma once
// The system log: tagged, levelled, time-stamped lines delivered to a list of output handlers.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef enum {
    ZeliLogLevelDefault = 0,
    ZeliLogLevelNone = 1,
    ZeliLogLevelError = 2,
    ZeliLogLevelWarn = 3,
    ZeliLogLevelInfo = 4,
    ZeliLogLevelDebug = 5,
    ZeliLogLevelTrace = 6,
} ZeliLogLevel;

typedef void (*ZeliLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

typedef struct {
    ZeliLogHandlerCallback callback;
    void* context;
} ZeliLogHandler;

void zeli_log_init(void);
void zeli_log_set_level(ZeliLogLevel level);
ZeliLogLevel zeli_log_get_level(void);
bool zeli_log_add_handler(ZeliLogHandler handler);
bool zeli_log_remove_handler(ZeliLogHandler handler);
void zeli_log_tx(const uint8_t* data, size_t size);
// The crash path's output must not be lost to a thread that was stopped in the middle of a line: from here
// on, masked-context output is delivered even while the log is held.
void zeli_log_enter_crash_mode(void);
void zeli_log_puts(const char* text);
void zeli_log_putu32(uint32_t value);
void zeli_log_puthex32(uint32_t value);
void zeli_log_print_format(ZeliLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define ZELI_LOG_E(tag, format, ...) zeli_log_print_format(ZeliLogLevelError, tag, format, ##__VA_ARGS__)
#define ZELI_LOG_W(tag, format, ...) zeli_log_print_format(ZeliLogLevelWarn, tag, format, ##__VA_ARGS__)
#define ZELI_LOG_I(tag, format, ...) zeli_log_print_format(ZeliLogLevelInfo, tag, format, ##__VA_ARGS__)
#define ZELI_LOG_D(tag, format, ...) zeli_log_print_format(ZeliLogLevelDebug, tag, format, ##__VA_ARGS__)
#define ZELI_LOG_T(tag, format, ...) zeli_log_print_format(ZeliLogLevelTrace, tag, format, ##__VA_ARGS__)
