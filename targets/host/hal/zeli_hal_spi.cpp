#include "zeli_hal_spi.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/mutex.h"
#include "board_wiring.h"
#include "host_kernel.h"
#include "spi_model.h"

struct ZeliHalSpiBusHandle {
    SpiModelPort port;
    uint32_t clock_hz;
    ZeliMutex* mutex;
    bool ready;
};

ZeliHalSpiBusHandle zeli_hal_spi_bus_handle_display = {host_board::panel_spi, 10000000u, nullptr, false};

namespace {

void ready(ZeliHalSpiBusHandle* handle) {
    if(handle->ready) {
        return;
    }
    // The bus and its lock come with the first user (one user per bus on this board).
    handle->mutex = zeli_mutex_alloc(ZeliMutexTypeNormal);
    spi_model_configure(handle->port, handle->clock_hz, 1);
    spi_model_enable(handle->port, true);
    handle->ready = true;
}

} // namespace

void zeli_hal_spi_acquire(ZeliHalSpiBusHandle* handle) {
    zeli_check(handle);
    ready(handle);
    zeli_check(zeli_mutex_acquire(handle->mutex, ZeliWaitForever) == ZeliStatusOk);
}

void zeli_hal_spi_release(ZeliHalSpiBusHandle* handle) {
    zeli_check(handle && handle->ready);
    zeli_check(zeli_mutex_release(handle->mutex) == ZeliStatusOk);
}

bool zeli_hal_spi_bus_tx(ZeliHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    zeli_check(handle && handle->ready);
    zeli_check(buffer || size == 0);
    const uint64_t now = kern_time_ns();
    const uint64_t limit = now + (uint64_t)timeout * KERN_TICK_NS;
    // Bytes that fit the timeout go out; the port is polled until the last of them has left.
    const uint64_t byte_ns = 8ull * 1000000000ull / handle->clock_hz;
    size_t fit = size;
    if(timeout != 0xFFFFFFFFu && (uint64_t)size * byte_ns > limit - now) {
        fit = (size_t)((limit - now) / byte_ns);
    }
    const uint64_t done = spi_model_transmit(handle->port, buffer, fit);
    kern_busy_until_ns(done);
    return fit == size;
}
