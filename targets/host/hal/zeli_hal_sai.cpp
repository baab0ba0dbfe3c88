/*
 * Allocates the NS4168 amplifier driver on its control pin and initialises it.
 */
#include "zeli_hal_sai.h"

#include "drivers/ns4168/ns4168.h"

const GpioPin gpio_ns4168_ctrl = {1, 2};

void zeli_hal_sai_init(void) {
    Ns4168* amplifier = ns4168_alloc(&gpio_ns4168_ctrl);
    ns4168_init(amplifier);
}
