#include "zeli_hal_charger.h"

#include "host_board.h"

const GpioPin gpio_bq25798_irq = host_board::charger_interrupt;
