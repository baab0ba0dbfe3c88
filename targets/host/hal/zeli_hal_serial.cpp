#include "zeli_hal_serial.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "host_kernel.h"
#include "usart_model.h"

// The kernel clock of the ports.
#define SERIAL_KERNEL_CLOCK_HZ 160000000u

typedef struct {
    ZeliHalSerialHandle* handle;
    UsartModel* peripheral;
} ZeliHalSerial;

static ZeliHalSerial* serial_state[ZeliHalSerialIdMax];

static ZeliHalSerial* serial_checked(const ZeliHalSerialHandle* handle) {
    if(!handle) {
        zeli_crash("Serial: handle is NULL");
    }
    if(handle->id >= ZeliHalSerialIdMax || !serial_state[handle->id]) {
        zeli_crash("Serial: handle is not initialized");
    }
    return serial_state[handle->id];
}

bool zeli_hal_serial_is_initialized(const ZeliHalSerialHandle* handle) {
    return handle && handle->id < ZeliHalSerialIdMax && serial_state[handle->id];
}

void zeli_hal_serial_init(ZeliHalSerialHandle* handle, uint32_t baud_rate) {
    zeli_check(handle);
    if(handle->id >= ZeliHalSerialIdMax) {
        zeli_crash("Invalid serial id");
    }
    zeli_check(serial_state[handle->id] == nullptr);
    auto* serial = static_cast<ZeliHalSerial*>(memmgr_malloc(sizeof(ZeliHalSerial)));
    serial->handle = handle;
    serial->peripheral = usart_model_get(handle->id);
    serial_state[handle->id] = serial;
    zeli_hal_serial_set_baud_rate(handle, baud_rate);
    usart_model_set_enabled(serial->peripheral, true);
    zeli_hal_serial_clear(handle, ZeliHalSerialDirectionTxRx);
}

void zeli_hal_serial_deinit(ZeliHalSerialHandle* handle) {
    ZeliHalSerial* serial = serial_checked(handle);
    usart_model_set_enabled(serial->peripheral, false);
    serial_state[handle->id] = nullptr;
    memmgr_free(serial);
}

bool zeli_hal_serial_is_baud_rate_supported(const ZeliHalSerialHandle* handle, uint32_t baud_rate) {
    (void)handle;
    return baud_rate >= 10 && baud_rate <= 20000000;
}

// The divider that the peripheral would use: oversampling by 16 (8 above 10 Mbaud) and the smallest
// prescaler that keeps the divider within 16 bits. The rate it gives is what the port really runs at.
static uint32_t serial_effective_rate(uint32_t baud_rate) {
    static const uint32_t prescalers[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
    const uint32_t oversampling = baud_rate > 10000000 ? 8 : 16;
    for(uint32_t prescaler : prescalers) {
        uint32_t clock = SERIAL_KERNEL_CLOCK_HZ / prescaler;
        uint32_t divider = oversampling == 16 ? (clock + baud_rate / 2) / baud_rate
                                              : (2 * clock + baud_rate / 2) / baud_rate;
        if(divider <= 0xFFFF) {
            return oversampling == 16 ? clock / divider : 2 * clock / divider;
        }
    }
    return baud_rate;
}

void zeli_hal_serial_set_baud_rate(ZeliHalSerialHandle* handle, uint32_t baud_rate) {
    ZeliHalSerial* serial = serial_checked(handle);
    zeli_check(zeli_hal_serial_is_baud_rate_supported(handle, baud_rate));
    usart_model_set_baud_rate(serial->peripheral, serial_effective_rate(baud_rate));
}

uint32_t zeli_hal_serial_get_baud_rate(ZeliHalSerialHandle* handle) {
    return usart_model_get_baud_rate(serial_checked(handle)->peripheral);
}

void zeli_hal_serial_set_config(ZeliHalSerialHandle* handle, ZeliHalSerialConfigDataBits data_bits,
                                ZeliHalSerialConfigParity parity, ZeliHalSerialConfigStopBits stop_bits) {
    serial_checked(handle);
    if(data_bits > ZeliHalSerialConfigDataBits9) {
        zeli_crash("Serial: Invalid data bits");
    }
    if(parity > ZeliHalSerialConfigParityOdd) {
        zeli_crash("Serial: Invalid parity");
    }
    if(stop_bits > ZeliHalSerialConfigStopBits_2) {
        zeli_crash("Serial: Invalid stop bits");
    }
}

void zeli_hal_serial_set_transfer_direction(ZeliHalSerialHandle* handle, ZeliHalSerialDirection direction) {
    serial_checked(handle);
    if(direction > ZeliHalSerialDirectionTxRx) {
        zeli_crash("Serial: Invalid transfer direction");
    }
}

void zeli_hal_serial_clear(ZeliHalSerialHandle* handle, ZeliHalSerialDirection direction) {
    ZeliHalSerial* serial = serial_checked(handle);
    if(direction & ZeliHalSerialDirectionTx) {
        // Waits until everything written has left the transmitter.
        kern_busy_until_ns(usart_model_tx_idle_time(serial->peripheral));
    }
}

size_t zeli_hal_serial_tx(ZeliHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    ZeliHalSerial* serial = serial_checked(handle);
    zeli_check(buffer);
    zeli_check(size > 0);
    const uint64_t start = kern_time_ns();
    const uint64_t limit = timeout == ZeliWaitForever ? UINT64_MAX : start + (uint64_t)timeout * 1000000u;
    size_t sent = 0;
    while(sent < size) {
        if(kern_time_ns() >= limit) {
            break;
        }
        if(!usart_model_tx_not_full(serial->peripheral)) {
            // Polling the FIFO flag holds the CPU until a slot frees.
            uint64_t room = usart_model_tx_room_time(serial->peripheral);
            kern_busy_until_ns(room < limit ? room : limit);
            continue;
        }
        usart_model_tx_write(serial->peripheral, buffer[sent++]);
    }
    return sent;
}

void zeli_hal_serial_suspend(ZeliHalSerialHandle* handle) {
    usart_model_set_enabled(serial_checked(handle)->peripheral, false);
}

void zeli_hal_serial_resume(ZeliHalSerialHandle* handle) {
    usart_model_set_enabled(serial_checked(handle)->peripheral, true);
}
