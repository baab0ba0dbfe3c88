/*
 * Declares the port ids, the handle, the line settings and the calls that work on an open port. A
 * handle goes through zeli_hal_serial_init before it is configured or sends, and
 * zeli_hal_serial_deinit ends its use.
 */
#pragma once
// The board's U(S)ART ports: configuration and polled transmission.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// The values index the driver's port tables. ZeliHalSerialIdMax is the number of ports and also
// stands for "no port" in the logging setting.
typedef enum : uint8_t {
    ZeliHalSerialIdUsart1 = 0,
    ZeliHalSerialIdUsart2 = 1,
    ZeliHalSerialIdUsart3 = 2,
    ZeliHalSerialIdUart4 = 3,
    ZeliHalSerialIdUart5 = 4,
    ZeliHalSerialIdUsart6 = 5,
    ZeliHalSerialIdMax = 6,
} ZeliHalSerialId;

// The id selects the port. in_use is kept by the serial control thread, not by the driver, and
// stays false while the log has the port.
typedef struct {
    ZeliHalSerialId id;
    bool in_use;
} ZeliHalSerialHandle;

// Bit flags: TxRx is Tx | Rx.
typedef enum {
    ZeliHalSerialDirectionNone = 0,
    ZeliHalSerialDirectionTx = 1,
    ZeliHalSerialDirectionRx = 2,
    ZeliHalSerialDirectionTxRx = 3,
} ZeliHalSerialDirection;

// The count includes the parity bit, so eight data bits with parity need DataBits9.
typedef enum {
    ZeliHalSerialConfigDataBits7 = 0,
    ZeliHalSerialConfigDataBits8 = 1,
    ZeliHalSerialConfigDataBits9 = 2,
} ZeliHalSerialConfigDataBits;

typedef enum {
    ZeliHalSerialConfigParityNone = 0,
    ZeliHalSerialConfigParityEven = 1,
    ZeliHalSerialConfigParityOdd = 2,
} ZeliHalSerialConfigParity;

typedef enum {
    ZeliHalSerialConfigStopBits_0_5 = 0,
    ZeliHalSerialConfigStopBits_1 = 1,
    ZeliHalSerialConfigStopBits_1_5 = 2,
    ZeliHalSerialConfigStopBits_2 = 3,
} ZeliHalSerialConfigStopBits;

void zeli_hal_serial_init(ZeliHalSerialHandle* handle, uint32_t baud_rate);
void zeli_hal_serial_deinit(ZeliHalSerialHandle* handle);
bool zeli_hal_serial_is_initialized(const ZeliHalSerialHandle* handle);
bool zeli_hal_serial_is_baud_rate_supported(const ZeliHalSerialHandle* handle, uint32_t baud_rate);
void zeli_hal_serial_set_baud_rate(ZeliHalSerialHandle* handle, uint32_t baud_rate);
uint32_t zeli_hal_serial_get_baud_rate(ZeliHalSerialHandle* handle);
void zeli_hal_serial_set_config(ZeliHalSerialHandle* handle, ZeliHalSerialConfigDataBits data_bits,
                                ZeliHalSerialConfigParity parity, ZeliHalSerialConfigStopBits stop_bits);
void zeli_hal_serial_set_transfer_direction(ZeliHalSerialHandle* handle, ZeliHalSerialDirection direction);
void zeli_hal_serial_clear(ZeliHalSerialHandle* handle, ZeliHalSerialDirection direction);
// Returns how many bytes were accepted; size must not be 0.
size_t zeli_hal_serial_tx(ZeliHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);
void zeli_hal_serial_suspend(ZeliHalSerialHandle* handle);
void zeli_hal_serial_resume(ZeliHalSerialHandle* handle);
