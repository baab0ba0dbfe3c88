#pragma once
// The serial control: hands ports out exclusively and keeps the log on its port while nobody else holds it.

#include "zeli_hal_serial.h"

#include <stdint.h>

void zeli_hal_serial_control_init(void);
ZeliHalSerialHandle* zeli_hal_serial_control_acquire(ZeliHalSerialId serial_id);
void zeli_hal_serial_control_release(ZeliHalSerialHandle* handle);
void zeli_hal_serial_control_set_logging_config(ZeliHalSerialId serial_id, uint32_t baud_rate);
