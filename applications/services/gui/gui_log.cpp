#include "gui_log_i.h"

#include "core/log.h"

#define TAG "Gui"

namespace {

ZeliLogLevel system_level(lv_log_level_t level) {
    switch(level) {
        case LV_LOG_LEVEL_INFO:
            return ZeliLogLevelInfo;
        case LV_LOG_LEVEL_WARN:
            return ZeliLogLevelWarn;
        case LV_LOG_LEVEL_ERROR:
            return ZeliLogLevelError;
        default:
            return ZeliLogLevelDebug;
    }
}

} // namespace

void gui_log_print(lv_log_level_t level, const char* text) {
    char* copy = lv_strdup(text);
    const size_t length = lv_strlen(copy);
    // Only a line feed goes: an empty text has no last character to drop, and one without a line end
    // is a whole message.
    if(length > 0 && copy[length - 1] == '\n') {
        copy[length - 1] = '\0';
    }
    zeli_log_print_format(system_level(level), TAG, "%s", copy);
    lv_free(copy);
}
