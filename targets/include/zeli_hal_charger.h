#pragma once
// The charger's lines on the board.

#include "zeli_hal_gpio.h"

// The charger's interrupt output: open drain, pulled up on the board, pulsed low by the charger.
extern const GpioPin gpio_bq25798_irq;
