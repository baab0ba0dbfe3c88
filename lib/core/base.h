/*
 * Defines the numbers by which core calls report results and take wait options. Failures are
 * negative as a status and have the top bit set as a flags value.
 */
#pragma once
// Result values, timeouts and flag-wait options shared by the whole core runtime.

#include <stddef.h>
#include <stdint.h>

typedef enum : int32_t {
    ZeliStatusOk = 0,
    ZeliStatusError = -1,
    ZeliStatusErrorTimeout = -2,
    ZeliStatusErrorResource = -3,
    ZeliStatusErrorParameter = -4,
    ZeliStatusErrorNoMemory = -5,
    ZeliStatusErrorISR = -6,
    ZeliStatusReserved = 0x7FFFFFFF,
} ZeliStatus;

typedef enum : uint32_t {
    ZeliWaitForever = 0xFFFFFFFFu,
} ZeliWait;

typedef enum : uint32_t {
    ZeliFlagWaitAny = 0x00000000u,
    ZeliFlagWaitAll = 0x00000001u,
    ZeliFlagNoClear = 0x00000002u,

    // This bit is set in every error value below, so one mask test detects failure, and bit 31
    // cannot serve as an ordinary flag. The errors are the matching statuses as unsigned numbers:
    // -2 becomes 0xFFFFFFFE.
    ZeliFlagError = 0x80000000u,
    ZeliFlagErrorUnknown = 0xFFFFFFFFu,
    ZeliFlagErrorTimeout = 0xFFFFFFFEu,
    ZeliFlagErrorResource = 0xFFFFFFFDu,
    ZeliFlagErrorParameter = 0xFFFFFFFCu,
    ZeliFlagErrorISR = 0xFFFFFFFAu,
} ZeliFlag;
