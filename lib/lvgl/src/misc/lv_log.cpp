#include "lv_log.h"

#include "core/printf.h"

#include <algorithm>
#include <cstdarg>

static lv_log_print_g_cb_t print_callback = nullptr;

static const char* const level_names[] = {"Trace", "Info", "Warn", "Error", "User"};

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) {
    print_callback = print_cb;
}

void lv_log_add(lv_log_level_t level, const char* function, const char* format, ...) {
    if(level < LV_LOG_LEVEL || level >= LV_LOG_LEVEL_NONE || !print_callback) {
        return;
    }
    // A longer message is cut, keeping the line break.
    char line[192];
    int used = zeli_snprintf(line, sizeof(line), "[%s] %s: ", level_names[level], function);
    if(used < 0 || (size_t)used >= sizeof(line) - 1) {
        used = (int)sizeof(line) - 2;
    } else {
        va_list args;
        va_start(args, format);
        int message = zeli_vsnprintf(line + used, sizeof(line) - 1 - (size_t)used, format, args);
        va_end(args);
        used = message < 0 ? used : std::min(used + message, (int)sizeof(line) - 2);
    }
    line[used] = '\n';
    line[used + 1] = '\0';
    print_callback(level, line);
}
