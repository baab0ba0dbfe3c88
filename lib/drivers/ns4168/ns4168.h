#pragma once
// The NS4168 audio amplifier: only its control pin, held low so that the amplifier stays off.

#include "zeli_hal_gpio.h"

typedef struct Ns4168 Ns4168;

// Remembers the amplifier's control pin (`gpio_pin` must stay valid).
Ns4168* ns4168_alloc(const GpioPin* gpio_pin);
// Drives the control pin low as a push-pull output: the amplifier is off.
void ns4168_init(Ns4168* handle);
