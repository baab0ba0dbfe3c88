/*
 * Allocation only stores the pin; ns4168_init, called afterwards, touches the hardware.
 */
#include "ns4168.h"

#include "core/check.h"
#include "core/memmgr.h"

struct Ns4168 {
    const GpioPin* pin;
};

Ns4168* ns4168_alloc(const GpioPin* gpio_pin) {
    zeli_check(gpio_pin);
    Ns4168* handle = static_cast<Ns4168*>(memmgr_malloc(sizeof(Ns4168)));
    handle->pin = gpio_pin;
    return handle;
}

void ns4168_init(Ns4168* handle) {
    zeli_check(handle);
    // Level first, mode second: the output is low from the moment it starts driving.
    zeli_hal_gpio_write(handle->pin, false);
    zeli_hal_gpio_init_simple(handle->pin, GpioModeOutputPushPull);
}
