#pragma once
// Checks and crashes: a broken invariant stops the system with a crash report, then resets or halts.

#include <stdint.h>

// Message codes accepted by the crash entry instead of a text.
#define ZELI_CRASH_CODE_NONE ((const char*)(uintptr_t)0)
#define ZELI_CRASH_CODE_ASSERT ((const char*)(uintptr_t)1)
#define ZELI_CRASH_CODE_CHECK ((const char*)(uintptr_t)2)

[[noreturn]] void __zeli_crash_implementation(const char* message);

// Stops the system with "zeli_check failed" when the condition is false.
#define zeli_check(condition)                                                                                \
    do {                                                                                                     \
        if(!(condition)) {                                                                                   \
            __zeli_crash_implementation(ZELI_CRASH_CODE_CHECK);                                              \
        }                                                                                                    \
    } while(0)

// Stops the system with "zeli_assert failed" when the condition is false.
#define zeli_assert(condition)                                                                               \
    do {                                                                                                     \
        if(!(condition)) {                                                                                   \
            __zeli_crash_implementation(ZELI_CRASH_CODE_ASSERT);                                             \
        }                                                                                                    \
    } while(0)

// Library-level assertion: the message is the failed expression itself.
#define zeli_library_assert(condition)                                                                       \
    do {                                                                                                     \
        if(!(condition)) {                                                                                   \
            __zeli_crash_implementation(#condition);                                                         \
        }                                                                                                    \
    } while(0)

#define ZELI_CRASH_SELECT(_0, _1, NAME, ...) NAME
#define ZELI_CRASH_0() __zeli_crash_implementation(ZELI_CRASH_CODE_NONE)
#define ZELI_CRASH_1(message) __zeli_crash_implementation(message)
// zeli_crash() stops with "Fatal Error", zeli_crash("text") with the text.
#define zeli_crash(...)                                                                                      \
    ZELI_CRASH_SELECT(_0 __VA_OPT__(, ) __VA_ARGS__, ZELI_CRASH_1, ZELI_CRASH_0)(__VA_ARGS__)
