// The power-on of the host board. Each step may rely on the ones before it:
//
// 1. The device folder, and the chip's memories that outlive a run (flash, OTP area, backup SRAM, the
//    clock's backup domain) and the card in the slot: each holds what its file holds, read at its next
//    access, so that this power-on sees only what reached the files.
// 2. The chip's buses and ports: the I2C buses lose their parts, the UCPD port its state (the cable stays
//    plugged in), the USARTs their state (what is soldered to them stays and is told of the power-on).
// 3. The parts on the board, connected to the buses and lines of step 2: the battery, the USB source on the
//    UCPD port and the charger on the power bus.

#include "power_on.h"

#include "backup_sram.h"
#include "device.h"
#include "flash_model.h"
#include "i2c_model.h"
#include "otp.h"
#include "power_scene.h"
#include "rtc_model.h"
#include "sdcard_model.h"
#include "ucpd_model.h"
#include "usart_model.h"

void host_power_on(const char* device_folder) {
    hostdev_set_folder(device_folder);
    flash_model_power_on();
    otp_power_on();
    backup_sram_power_on();
    rtc_model_power_on();
    sdcard_model_power_on();

    i2c_model_reset_all();
    ucpd_model_reset_all();
    usart_model_reset_all();

    power_scene_power_on();
}
