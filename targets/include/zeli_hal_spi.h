#pragma once
// The board's SPI buses as their users see them: a handle per device, acquired for a series of transfers
// and released after; transfers are polled and end after a timeout in ticks.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef struct ZeliHalSpiBusHandle ZeliHalSpiBusHandle;

// The back display's controller on SPI1 (10 MHz, chip select driven per acquisition).
extern ZeliHalSpiBusHandle zeli_hal_spi_bus_handle_display;

void zeli_hal_spi_acquire(ZeliHalSpiBusHandle* handle);
void zeli_hal_spi_release(ZeliHalSpiBusHandle* handle);
// Sends `size` bytes; false when the transfer did not end within `timeout` ticks (the rest is not sent).
bool zeli_hal_spi_bus_tx(ZeliHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);
