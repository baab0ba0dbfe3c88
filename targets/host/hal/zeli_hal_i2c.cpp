// The I2C buses of the host board over the chip's simulated I2C controllers. The parts on them are the
// board's, connected at power-on (targets/host/startup/power_on.h).

#include "zeli_hal_i2c.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/mutex.h"
#include "host_kernel.h"
#include "board_wiring.h"
#include "i2c_model.h"

struct ZeliHalI2cBusHandle {
    int bus;
    ZeliMutex* mutex;
};

ZeliHalI2cBusHandle zeli_hal_i2c_handle_power = {host_board::charger_bus, nullptr};

namespace {

void check_held(ZeliHalI2cBusHandle* handle) {
    zeli_check(handle && handle->mutex);
    zeli_check(!zeli_kernel_is_irq_or_masked());
    zeli_check(zeli_mutex_get_owner(handle->mutex) == zeli_thread_get_current_id());
}

uint64_t timeout_ns(uint32_t ticks) {
    return (uint64_t)ticks * KERN_TICK_NS;
}

} // namespace

void zeli_hal_i2c_init_early(void) {
    zeli_hal_i2c_handle_power.mutex = zeli_mutex_alloc(ZeliMutexTypeNormal);
}

void zeli_hal_i2c_init(void) {}

void zeli_hal_i2c_acquire(ZeliHalI2cBusHandle* handle) {
    zeli_check(handle && handle->mutex);
    zeli_check(zeli_mutex_get_owner(handle->mutex) != zeli_thread_get_current_id());
    zeli_check(zeli_mutex_acquire(handle->mutex, ZeliWaitForever) == ZeliStatusOk);
}

void zeli_hal_i2c_release(ZeliHalI2cBusHandle* handle) {
    check_held(handle);
    zeli_check(zeli_mutex_release(handle->mutex) == ZeliStatusOk);
}

bool zeli_hal_i2c_read_mem(ZeliHalI2cBusHandle* handle, uint8_t address, uint8_t mem_addr, uint8_t* data,
                           size_t size, uint32_t timeout) {
    check_held(handle);
    zeli_check(data && size > 0);
    return i2c_model_read(handle->bus, address, mem_addr, data, size, timeout_ns(timeout)) ==
           I2cModelResultOk;
}

bool zeli_hal_i2c_write_mem(ZeliHalI2cBusHandle* handle, uint8_t address, uint8_t mem_addr,
                            const uint8_t* data, size_t size, uint32_t timeout) {
    check_held(handle);
    zeli_check(data && size > 0);
    return i2c_model_write(handle->bus, address, mem_addr, data, size, timeout_ns(timeout)) ==
           I2cModelResultOk;
}

bool zeli_hal_i2c_is_device_ready(ZeliHalI2cBusHandle* handle, uint8_t address, uint32_t timeout) {
    check_held(handle);
    uint8_t byte = 0;
    return i2c_model_read(handle->bus, address, 0, &byte, 1, timeout_ns(timeout)) == I2cModelResultOk;
}
