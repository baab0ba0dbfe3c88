#include "zeli_hal_charger.h"

#include "bq25798_model.h"

const GpioPin gpio_bq25798_irq = {BQ25798_MODEL_INT_PORT, BQ25798_MODEL_INT_PIN};
