#pragma once
// The chip's I2C controllers as bus masters on the virtual clock, in fast mode (400 kHz).
//
// Parts on a bus answer at their 8-bit address (write form). The controller moves register transfers: a
// write is START, address, register, data bytes, STOP; a read is START, address, register, repeated START,
// address, data bytes, STOP. Every byte takes 9 clocks (8 bits and the acknowledge), START, repeated START
// and STOP one clock each, so a read of n bytes takes (4 + n) * 9 + 3 clocks, a write (2 + n) * 9 + 2.
// A part that does not acknowledge its address ends the transfer after the address byte.
//
// The controller is polled by its driver: the calling context spends the transfer's time with the CPU
// held, as a polled transfer does on the device.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define I2C_MODEL_BUSES 4
#define I2C_MODEL_CLOCK_HZ 400000u

typedef enum {
    I2cModelResultOk = 0,
    I2cModelResultNack = 1,    // no part acknowledged the address
    I2cModelResultTimeout = 2, // a part held the clock low past the timeout
} I2cModelResult;

// What a part on the bus does with a transfer. Each returns false when the part does not acknowledge its
// address (it is absent or does not answer); `stall` set to true holds the clock low for good instead.
typedef struct {
    bool (*write)(uint8_t reg, const uint8_t* data, size_t size, bool* stall, void* context);
    bool (*read)(uint8_t reg, uint8_t* data, size_t size, bool* stall, void* context);
} I2cModelPart;

// Every bus back to its reset state: no parts, no counts.
void i2c_model_reset_all(void);
// Solders a part to a bus at `address` (8-bit form); a second part at the same address replaces the first.
void i2c_model_attach(int bus, uint8_t address, const I2cModelPart* part, void* context);
void i2c_model_detach(int bus, uint8_t address);

// Register transfers (see above); they spend their bus time on the calling context. `timeout_ns` bounds a
// transfer whose part holds the clock low.
I2cModelResult i2c_model_write(int bus, uint8_t address, uint8_t reg, const uint8_t* data, size_t size,
                               uint64_t timeout_ns);
I2cModelResult i2c_model_read(int bus, uint8_t address, uint8_t reg, uint8_t* data, size_t size,
                              uint64_t timeout_ns);

// Bus time of a transfer that completes.
uint64_t i2c_model_read_ns(size_t size);
uint64_t i2c_model_write_ns(size_t size);

typedef struct {
    uint64_t transfers; // started since the reset
    uint64_t failures;  // not acknowledged or timed out
    uint64_t busy_ns;
} I2cModelStats;
void i2c_model_get_stats(int bus, I2cModelStats* stats);
