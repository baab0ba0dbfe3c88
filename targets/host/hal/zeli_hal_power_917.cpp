/*
 * Pulses the reset line of the 917 low for 20 ms and, for DFU, holds its SWO line low across the
 * release, then lets go of both pins.
 */
#include "zeli_hal_power_917.h"

#include "core/kernel.h"

#define RESET_PULSE_MS 20
#define BOOT_SELECT_HOLD_MS 150

const GpioPin gpio_917_rst = {ZELI_HAL_GPIO_917_RST_PORT, ZELI_HAL_GPIO_917_RST_PIN};
const GpioPin gpio_917_swo = {ZELI_HAL_GPIO_917_SWO_PORT, ZELI_HAL_GPIO_917_SWO_PIN};

void zeli_hal_power_reset_917(bool to_dfu) {
    // The latches first, so that the lines go straight to high when they become outputs.
    zeli_hal_gpio_write(&gpio_917_rst, true);
    zeli_hal_gpio_write(&gpio_917_swo, true);
    zeli_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    zeli_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);
    if(to_dfu) {
        // SWO goes low before the reset pulse and stays low until 150 ms after reset is released.
        zeli_hal_gpio_write(&gpio_917_swo, false);
    }
    zeli_hal_gpio_write(&gpio_917_rst, false);
    zeli_delay_ms(RESET_PULSE_MS);
    zeli_hal_gpio_write(&gpio_917_rst, true);
    if(to_dfu) {
        zeli_delay_ms(BOOT_SELECT_HOLD_MS);
    }
    // Analog mode ends the driving of both lines.
    zeli_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
    zeli_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
}
