#pragma once
// The co-processor's reset and boot-select lines.

#include "zeli_hal_gpio.h"

#include <stdbool.h>

// The co-processor's reset input, active low (PE12).
#define ZELI_HAL_GPIO_917_RST_PORT 4
#define ZELI_HAL_GPIO_917_RST_PIN 12
// The co-processor pin sampled at reset that selects its bootloader when low (PE13).
#define ZELI_HAL_GPIO_917_SWO_PORT 4
#define ZELI_HAL_GPIO_917_SWO_PIN 13

extern const GpioPin gpio_917_rst;
extern const GpioPin gpio_917_swo;

// Resets the co-processor: both lines driven high, boot-select low when `to_dfu`, reset low for 20 ms,
// then (with `to_dfu`) boot-select held low for a further 150 ms; both lines released at the end. Blocks
// the calling thread meanwhile.
void zeli_hal_power_reset_917(bool to_dfu);
