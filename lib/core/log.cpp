// The log: one recursive mutex, an ordered list of output handlers, and the line format
// "<tick> <colour>[<letter>][<tag>] \e[0m<message>\r\n".

#include "core/log.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/mutex.h"
#include "core/zeli_string.h"

#include <cstdarg>
#include <cstring>
#include <vector>

namespace {

// The mutex and the handler list are null until zeli_log_init. Until then zeli_log_print_format
// and zeli_log_tx return without output.
struct ZeliLogParams {
    ZeliLogLevel log_level;
    ZeliMutex* mutex;
    std::vector<ZeliLogHandler, MemmgrAllocator<ZeliLogHandler>>* tx_handlers;
};

ZeliLogParams zeli_log = {ZeliLogLevelInfo, nullptr, nullptr};
// Set by the crash path: the report goes out even while some thread holds the log.
bool zeli_log_crashing = false;

const char* level_letter(ZeliLogLevel level) {
    switch(level) {
        case ZeliLogLevelError:
            return "E";
        case ZeliLogLevelWarn:
            return "W";
        case ZeliLogLevelInfo:
            return "I";
        case ZeliLogLevelDebug:
            return "D";
        case ZeliLogLevelTrace:
            return "T";
        default:
            return " ";
    }
}

const char* level_colour(ZeliLogLevel level) {
    switch(level) {
        case ZeliLogLevelError:
            return "\e[0;31m";
        case ZeliLogLevelWarn:
            return "\e[0;33m";
        case ZeliLogLevelInfo:
            return "\e[0;32m";
        case ZeliLogLevelDebug:
            return "\e[0;34m";
        case ZeliLogLevelTrace:
            return "\e[0;35m";
        default:
            return "\e[0m";
    }
}

// Callback and context together identify a handler, so one callback may be registered several
// times with different contexts.
bool same(const ZeliLogHandler& a, const ZeliLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

// The mutex is recursive because zeli_log_print_format holds it for a whole line while zeli_log_tx
// takes it again for each piece.
void lock() {
    zeli_check(zeli_mutex_acquire(zeli_log.mutex, ZeliWaitForever) == ZeliStatusOk);
}

void unlock() {
    zeli_check(zeli_mutex_release(zeli_log.mutex) == ZeliStatusOk);
}

// Handlers run in the order they were added, on the caller's own thread or interrupt. A handler
// must not add or remove handlers: the recursive mutex would let it in and the list would change
// under this loop.
void deliver(const uint8_t* data, size_t size) {
    for(const ZeliLogHandler& handler : *zeli_log.tx_handlers) {
        handler.callback(data, size, handler.context);
    }
}

} // namespace

void zeli_log_enter_crash_mode(void) {
    zeli_log_crashing = true;
}

void zeli_log_init(void) {
    zeli_log.log_level = ZeliLogLevelInfo;
    zeli_log.mutex = zeli_mutex_alloc(ZeliMutexTypeRecursive);
    zeli_log.tx_handlers = memmgr_new<std::vector<ZeliLogHandler, MemmgrAllocator<ZeliLogHandler>>>();
}

void zeli_log_set_level(ZeliLogLevel level) {
    zeli_check(level <= ZeliLogLevelTrace);
    // Default is stored as Info, so zeli_log_get_level never reports Default.
    zeli_log.log_level = level == ZeliLogLevelDefault ? ZeliLogLevelInfo : level;
}

ZeliLogLevel zeli_log_get_level(void) {
    return zeli_log.log_level;
}

bool zeli_log_add_handler(ZeliLogHandler handler) {
    zeli_check(handler.callback);
    lock();
    bool added = true;
    for(const ZeliLogHandler& h : *zeli_log.tx_handlers) {
        if(same(h, handler)) {
            added = false;
        }
    }
    if(added) {
        zeli_log.tx_handlers->push_back(handler);
    }
    unlock();
    return added;
}

bool zeli_log_remove_handler(ZeliLogHandler handler) {
    lock();
    auto& list = *zeli_log.tx_handlers;
    size_t before = list.size();
    std::erase_if(list, [&](const ZeliLogHandler& h) { return same(h, handler); });
    // A changed size tells whether a handler matched; zeli_log_add_handler refuses duplicates, so
    // at most one goes.
    bool removed = list.size() != before;
    unlock();
    return removed;
}

void zeli_log_tx(const uint8_t* data, size_t size) {
    if(!zeli_log.tx_handlers) {
        return;
    }
    // This context cannot wait for the mutex. Output goes out directly if nobody holds the log and
    // is otherwise dropped, except in crash mode, where the owner no longer matters.
    if(zeli_kernel_is_irq_or_masked()) {
        if(zeli_log_crashing || zeli_mutex_get_owner(zeli_log.mutex) == nullptr) {
            deliver(data, size);
        }
        return;
    }
    lock();
    deliver(data, size);
    unlock();
}

void zeli_log_puts(const char* text) {
    zeli_check(text);
    zeli_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void zeli_log_putu32(uint32_t value) {
    char digits[11];
    int n = 0;
    // Digits come out lowest first, so 405 is collected as 5, 0, 4 and reversed below. Testing at
    // the end lets 0 print as "0". The largest value has ten digits, which fits the buffer.
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while(value);
    char out[11];
    for(int i = 0; i < n; i++) {
        out[i] = digits[n - 1 - i];
    }
    zeli_log_tx(reinterpret_cast<const uint8_t*>(out), (size_t)n);
}

void zeli_log_puthex32(uint32_t value) {
    static const char hex[] = "0123456789abcdef";
    char digits[8];
    int n = 0;
    // Four bits per digit, without prefix or leading zeros: 0x1A0 prints as "1a0". Eight digits
    // fill the buffer exactly.
    do {
        digits[n++] = hex[value & 0xF];
        value >>= 4;
    } while(value);
    char out[8];
    for(int i = 0; i < n; i++) {
        out[i] = digits[n - 1 - i];
    }
    zeli_log_tx(reinterpret_cast<const uint8_t*>(out), (size_t)n);
}

void zeli_log_print_format(ZeliLogLevel level, const char* tag, const char* format, ...) {
    // Higher numbers are more detailed: at Info (4) a Debug line (5) is dropped, and at None (1)
    // even Error (2) is.
    if(level > zeli_log.log_level || !zeli_log.mutex) {
        return;
    }
    // Without a running scheduler no other thread could release the mutex, so it is tried once and
    // the line is dropped if it is taken.
    const uint32_t timeout = zeli_kernel_is_running() ? (uint32_t)ZeliWaitForever : 0;
    // The context test comes first so that the mutex is not touched from an interrupt. Unlike
    // zeli_log_tx, this path stays silent there even in crash mode.
    if(zeli_kernel_is_irq_or_masked() || zeli_mutex_acquire(zeli_log.mutex, timeout) != ZeliStatusOk) {
        return;
    }
    ZeliString* line = zeli_string_alloc();
    zeli_string_printf(line, "%lu %s[%s][%s] \e[0m", (unsigned long)zeli_get_tick(), level_colour(level),
                       level_letter(level), tag);
    zeli_log_puts(zeli_string_get_cstr(line));
    zeli_string_reset(line);
    va_list args;
    va_start(args, format);
    zeli_string_vprintf(line, format, args);
    va_end(args);
    // The length comes from the string object instead of a search for the terminator. The mutex is
    // still held, so prefix, message and line end stay together.
    zeli_log_tx(reinterpret_cast<const uint8_t*>(zeli_string_get_cstr(line)), zeli_string_size(line));
    zeli_string_free(line);
    zeli_log_puts("\r\n");
    unlock();
}
