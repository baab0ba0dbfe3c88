#pragma once
// The board's U(S)ART ports: configuration, polled transmission, reception by polling or through an
// interrupt callback, automatic rate detection.
//
// Every operation on a handle stops the system when the handle is null ("Serial: handle is NULL") or its
// port is not initialised ("Serial: handle is not initialized"). A port counts as initialised from
// zeli_hal_serial_init until zeli_hal_serial_deinit.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef enum : uint8_t {
    ZeliHalSerialIdUsart1 = 0,
    ZeliHalSerialIdUsart2 = 1,
    ZeliHalSerialIdUsart3 = 2,
    ZeliHalSerialIdUart4 = 3,
    ZeliHalSerialIdUart5 = 4,
    ZeliHalSerialIdUsart6 = 5,
    ZeliHalSerialIdMax = 6,
} ZeliHalSerialId;

typedef struct {
    ZeliHalSerialId id;
    bool in_use;
} ZeliHalSerialHandle;

typedef enum {
    ZeliHalSerialDirectionNone = 0,
    ZeliHalSerialDirectionTx = 1,
    ZeliHalSerialDirectionRx = 2,
    ZeliHalSerialDirectionTxRx = 3,
} ZeliHalSerialDirection;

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

// Events passed to the receive callback (bit flags).
typedef enum {
    ZeliHalSerialRxEventData = 1,
    ZeliHalSerialRxEventIdle = 2, // declared; never raised
    ZeliHalSerialRxEventFrameError = 4,
    ZeliHalSerialRxEventNoiseError = 8,
    ZeliHalSerialRxEventParityError = 16,
    ZeliHalSerialRxEventOverrunError = 32,
} ZeliHalSerialRxEvent;

// Called from the port's interrupt with the events collected from its status. Reading the data is the
// callback's job (zeli_hal_serial_rx while zeli_hal_serial_rx_available); it must not block.
typedef void (*ZeliHalSerialRxCallback)(ZeliHalSerialHandle* handle, ZeliHalSerialRxEvent events,
                                        void* context);

typedef enum {
    ZeliHalSerialHwFlowControlNone = 0,
    ZeliHalSerialHwFlowControlRts = 1,
    ZeliHalSerialHwFlowControlCts = 2,
    ZeliHalSerialHwFlowControlRtsCts = 3,
} ZeliHalSerialHwFlowControl;

// The peripheral's four automatic rate detection methods.
typedef enum {
    ZeliHalSerialAutoBaudRateModeStartBit = 0,
    ZeliHalSerialAutoBaudRateModeFallingEdge = 1,
    ZeliHalSerialAutoBaudRateMode0x7FFrame = 2,
    ZeliHalSerialAutoBaudRateMode0x55Frame = 3,
} ZeliHalSerialAutoBaudRateMode;

// Creates the port's state and starts it: 8 data bits, no parity, 1 stop bit, `baud_rate`, no flow control,
// FIFOs on, both directions flushed.
void zeli_hal_serial_init(ZeliHalSerialHandle* handle, uint32_t baud_rate);
void zeli_hal_serial_deinit(ZeliHalSerialHandle* handle);
bool zeli_hal_serial_is_initialized(const ZeliHalSerialHandle* handle);
bool zeli_hal_serial_is_baud_rate_supported(const ZeliHalSerialHandle* handle, uint32_t baud_rate);
// 10 to 20,000,000 baud; another rate stops the system.
void zeli_hal_serial_set_baud_rate(ZeliHalSerialHandle* handle, uint32_t baud_rate);
// The rate the port runs at, from its clock and divider (after a detection, the detected rate).
uint32_t zeli_hal_serial_get_baud_rate(ZeliHalSerialHandle* handle);
// Detects the far end's rate on its next character with the given method, waiting (with the thread
// yielding between polls) at most `timeout` milliseconds. False only when the peripheral flagged a
// detection error; a timeout without one returns true and leaves the rate as it was.
bool zeli_hal_serial_set_auto_baud_rate(ZeliHalSerialHandle* handle, ZeliHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout);
void zeli_hal_serial_set_config(ZeliHalSerialHandle* handle, ZeliHalSerialConfigDataBits data_bits,
                                ZeliHalSerialConfigParity parity, ZeliHalSerialConfigStopBits stop_bits);
void zeli_hal_serial_set_transfer_direction(ZeliHalSerialHandle* handle, ZeliHalSerialDirection direction);
// Routes RTS and/or CTS; ports without these pins ignore the request.
void zeli_hal_serial_set_hw_flow_control(ZeliHalSerialHandle* handle,
                                         ZeliHalSerialHwFlowControl flow_control);
// Flushes the transmit side (waits until all of it has gone out) and/or the receive side (drops what is
// pending).
void zeli_hal_serial_clear(ZeliHalSerialHandle* handle, ZeliHalSerialDirection direction);
// Writes the bytes one at a time as the transmitter has room, polling, for at most `timeout` milliseconds
// over the whole call (ZeliWaitForever: no limit). Returns how many were handed to the transmitter; it
// returns when the last one is accepted, not when it has left the line.
size_t zeli_hal_serial_tx(ZeliHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);
bool zeli_hal_serial_rx_available(ZeliHalSerialHandle* handle);
uint8_t zeli_hal_serial_rx(ZeliHalSerialHandle* handle);
// Null removes the callback.
void zeli_hal_serial_set_rx_callback(ZeliHalSerialHandle* handle, ZeliHalSerialRxCallback callback,
                                     void* context);
// Installs the port's interrupt handler and enables the receive interrupt, with `report_errors` also the
// error interrupt (framing, noise, overrun).
void zeli_hal_serial_async_rx_start(ZeliHalSerialHandle* handle, bool report_errors);
void zeli_hal_serial_async_rx_stop(ZeliHalSerialHandle* handle);
void zeli_hal_serial_suspend(ZeliHalSerialHandle* handle);
void zeli_hal_serial_resume(ZeliHalSerialHandle* handle);
