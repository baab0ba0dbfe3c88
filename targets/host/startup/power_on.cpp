// The power-on of the host board. Each step may rely on the ones before it:
//
// 1. The device folder: every model that keeps a file there reads it from now on.
// 2. The chip's buses and ports: the I2C buses lose their parts, the UCPD port its state (the cable stays
//    plugged in), the USARTs their state (what is soldered to them stays and is told of the power-on).
// 3. The parts on the board, connected to the buses and lines of step 2: the battery, the USB source on the
//    UCPD port and the charger on the power bus.

#include "power_on.h"

#include "device.h"
#include "i2c_model.h"
#include "power_scene.h"
#include "ucpd_model.h"
#include "usart_model.h"

void host_power_on(const char* device_folder) {
    hostdev_set_folder(device_folder);

    i2c_model_reset_all();
    ucpd_model_reset_all();
    usart_model_reset_all();

    power_scene_power_on();
}
