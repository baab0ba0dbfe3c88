#pragma once
// The board's I2C buses as their users see them: a handle per bus, acquired around a whole sequence of
// transfers and released after it; register transfers are polled and give up after a timeout in ticks.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef struct ZeliHalI2cBusHandle ZeliHalI2cBusHandle;

// The power bus (I2C1, 400 kHz): the charger.
extern ZeliHalI2cBusHandle zeli_hal_i2c_handle_power;

// Early I2C setup (in `main`, before the scheduler): the buses and their locks, and the parts on them.
void zeli_hal_i2c_init_early(void);
// Late I2C bring-up on the "Init" thread.
void zeli_hal_i2c_init(void);

// Takes the bus for the calling thread (waits while another thread holds it); a thread must not take a
// bus it holds.
void zeli_hal_i2c_acquire(ZeliHalI2cBusHandle* handle);
void zeli_hal_i2c_release(ZeliHalI2cBusHandle* handle);

// Register transfers with the part at `address` (8-bit form). Each needs the bus held by the calling
// thread; false when the part did not acknowledge or the transfer did not end within `timeout` ticks.
bool zeli_hal_i2c_read_mem(ZeliHalI2cBusHandle* handle, uint8_t address, uint8_t mem_addr, uint8_t* data,
                           size_t size, uint32_t timeout);
bool zeli_hal_i2c_write_mem(ZeliHalI2cBusHandle* handle, uint8_t address, uint8_t mem_addr,
                            const uint8_t* data, size_t size, uint32_t timeout);
// Whether a part acknowledges `address`.
bool zeli_hal_i2c_is_device_ready(ZeliHalI2cBusHandle* handle, uint8_t address, uint32_t timeout);
