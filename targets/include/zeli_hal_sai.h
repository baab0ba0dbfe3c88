#pragma once
// The serial audio interface and the amplifier behind it.

#include "zeli_hal_gpio.h"

// The NS4168 amplifier's control pin (PB2): low keeps the amplifier off.
extern const GpioPin gpio_ns4168_ctrl;

// Start-up of the audio interface: the amplifier is set up and kept off (this image plays nothing).
void zeli_hal_sai_init(void);
