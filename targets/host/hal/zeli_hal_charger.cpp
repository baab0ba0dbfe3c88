#include "zeli_hal_charger.h"

#include "board_wiring.h"

const GpioPin gpio_bq25798_irq = host_board::charger_interrupt;
