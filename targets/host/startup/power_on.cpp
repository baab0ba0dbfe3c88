// The power-on of the host board. Each step relies on the ones before it:
//
// 1. The device folder, then the chip's memories that outlive a run (flash, OTP area, backup SRAM, the
//    clock's backup domain) and the card in the slot: each holds what its file holds, read at its next
//    access, so that this power-on sees only what reached the files.
// 2. The chip's peripherals to their reset state: pins first (the lines settle; what the board drives onto
//    them and who watches them stay), then the I2C buses (they lose their parts), the SPI ports (they lose
//    their sinks), DMA channels, timers, the UCPD port (the cable stays plugged in) and the USARTs (what is
//    soldered to them stays and is told of the power-on, and may drive its lines again).
// 3. The parts on the board, powered and connected to the pins, buses and channels of step 2 as the board's
//    wiring says (board_wiring.h): the power side (battery, USB source on the UCPD port, charger on the power
//    bus with its interrupt line), the back panel and the front matrix.

#include "power_on.h"

#include "backup_sram.h"
#include "board_wiring.h"
#include "device.h"
#include "dma_model.h"
#include "flash_model.h"
#include "gpio_model.h"
#include "i2c_model.h"
#include "led_matrix_model.h"
#include "otp.h"
#include "power_scene.h"
#include "rtc_model.h"
#include "sdcard_model.h"
#include "spi_model.h"
#include "ssd1320_model.h"
#include "tim_model.h"
#include "ucpd_model.h"
#include "usart_model.h"

namespace {

constexpr GpioModelLine line(GpioPin pin) {
    return GpioModelLine{pin.port, pin.pin};
}

constexpr Bq25798ModelWiring charger = {host_board::charger_bus, line(host_board::charger_interrupt)};
constexpr Ssd1320ModelWiring panel = {host_board::panel_spi, line(host_board::panel_dc),
                                      line(host_board::panel_vcc_enable), line(host_board::panel_frame_sync)};
constexpr LedMatrixModelWiring matrix = {host_board::matrix_port, host_board::matrix_scan_spi,
                                         host_board::matrix_scan_dma, line(host_board::matrix_supply)};

} // namespace

void host_power_on(const char* device_folder) {
    hostdev_set_folder(device_folder);
    flash_model_power_on();
    otp_power_on();
    backup_sram_power_on();
    rtc_model_power_on();
    sdcard_model_power_on();

    gpio_model_reset_all();
    i2c_model_reset_all();
    spi_model_reset_all();
    dma_model_reset_all();
    tim_model_reset_all();
    ucpd_model_reset_all();
    usart_model_reset_all();

    power_scene_power_on(&charger);
    ssd1320_model_power_on(&panel);
    led_matrix_model_power_on(&matrix);
}
