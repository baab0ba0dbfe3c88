/*
 * Starts the panel controller and streams whole frames to it over SPI. The data/command line tells
 * the controller how to take the bytes, so it is set just before each kind of transfer. A frame is
 * a window command followed by the pixel bytes, both within one bus acquisition. ssd1320_init has
 * to run before the other calls, since it sets up the control pins.
 */
#include "drivers/ssd1320/ssd1320.h"

#include "core/check.h"
#include "core/kernel.h"
#include "zeli_hal_gpio.h"

#include <cstring>

// clang-format off
const uint8_t display_init_table_ssd1320[SSD1320_INIT_TABLE_SIZE] = {
    0x00, Cmd1320_DisplayOff,
    0x01, Cmd1320_DisplayClockDiv, 0x22,
    0x01, Cmd1320_MultiplexRatio, 0x4F,
    0x01, Cmd1320_DisplayOffset, 0x78,
    0x01, Cmd1320_DisplayStartLine, 0x00,
    0x00, Cmd1320_SegmentRemap1,
    0x00, Cmd1320_ComOutputScanDirNormal,
    0x01, Cmd1320_SegPinsHardwareConfig, 0x32,
    0x01, Cmd1320_ContrastControl, 0x27,
    0x01, Cmd1320_PrechargeVoltage, 0x0C,
    0x01, Cmd1320_PhaseLength, 0x62,
    0x01, Cmd1320_VCOMHDeselectLevel, 0x30,
    0x01, Cmd1320_IREFSelect, 0x10,
    0x03, Cmd1320_DisplayEnhancement, 0xD5, 0xF0, 0x21,
    0x0F, Cmd1320_GrayScaleTable, 0x02, 0x04, 0x07, 0x0A, 0x0E, 0x12, 0x16, 0x1B, 0x1F, 0x24, 0x29, 0x2F, 0x34,
          0x3A, 0x3F,
    0x01, Cmd1320_MemoryMode, 0x00,
    0x00, Cmd1320_DisplayModeNormal,
    0x00, Cmd1320_DisplayModeAllOff, // not inverted: the panel shows its RAM
    0xFF,
};
// clang-format on

const uint8_t ssd1320_window_command[6] = {Cmd1320_ColumnAddress, 0x00, 0x4F,
                                           Cmd1320_PageAddress,   0x00, 0x9F};

namespace {

ZeliHalSpiBusHandle* bus() {
    return &zeli_hal_spi_bus_handle_display;
}

// Sends one command in its own bus acquisition. Code that already holds the bus, such as
// ssd1320_draw, calls ssd1320_send_command directly.
void command(const uint8_t* bytes, size_t len) {
    zeli_hal_spi_acquire(bus());
    ssd1320_send_command(bus(), bytes, len);
    zeli_hal_spi_release(bus());
}

} // namespace

// The caller must already hold the bus. The data/command line stays low afterwards, so a caller
// that goes on with pixel data has to raise it first.
void ssd1320_send_command(ZeliHalSpiBusHandle* handle, const uint8_t* cmd, size_t len) {
    zeli_check(handle && cmd);
    zeli_hal_gpio_write(&gpio_display_dc, false);
    zeli_hal_spi_bus_tx(handle, cmd, len, SSD1320_SPI_TIMEOUT);
}

void ssd1320_send_init_sequence(const uint8_t* table, size_t len) {
    zeli_check(table);
    size_t pos = 0;
    while(pos < len) {
        const uint8_t entry = table[pos];
        if(entry == 0xFF) {
            return;
        }
        if(entry == 0xFE) {
            zeli_check(pos + 1 < len);
            zeli_delay_ms(table[pos + 1]);
            pos += 2;
            continue;
        }
        zeli_check(entry <= 15);
        // The length byte, the command byte and its arguments must all lie inside the table. For
        // 0x01, 0x81, 0x27 the entry is 1, two bytes are sent and pos advances by 3.
        zeli_check(pos + 1 + entry + 1 <= len);
        command(&table[pos + 1], (size_t)entry + 1);
        pos += (size_t)entry + 2;
    }
}

void ssd1320_clear(void) {
    static const uint8_t zeros[32] = {};
    zeli_hal_spi_acquire(bus());
    ssd1320_send_command(bus(), ssd1320_window_command, sizeof(ssd1320_window_command));
    zeli_hal_gpio_write(&gpio_display_dc, true);
    // 6400 bytes go out as 200 transfers of 32, so no frame-sized buffer of zeros is needed.
    for(int i = 0; i < SSD1320_FRAME_SIZE / 32; i++) {
        zeli_hal_spi_bus_tx(bus(), zeros, sizeof(zeros), SSD1320_SPI_TIMEOUT);
    }
    zeli_hal_spi_release(bus());
}

void ssd1320_draw(const uint8_t* buf) {
    zeli_check(buf);
    zeli_hal_spi_acquire(bus());
    ssd1320_send_command(bus(), ssd1320_window_command, sizeof(ssd1320_window_command));
    zeli_hal_gpio_write(&gpio_display_dc, true);
    zeli_hal_spi_bus_tx(bus(), buf, SSD1320_FRAME_SIZE, SSD1320_SPI_TIMEOUT);
    zeli_hal_spi_release(bus());
}

void ssd1320_set_contrast(uint8_t contrast) {
    const uint8_t c[2] = {Cmd1320_ContrastControl, contrast};
    command(c, sizeof(c));
}

void ssd1320_set_grayscale_table(const SSD1320GrayscaleTable* table) {
    zeli_check(table);
    uint8_t c[16];
    c[0] = Cmd1320_GrayScaleTable;
    memcpy(&c[1], table->data, sizeof(table->data));
    command(c, sizeof(c));
}

void ssd1320_sleep_mode(bool sleep) {
    zeli_hal_gpio_write(&gpio_display_vcc_en, !sleep);
    const uint8_t c = sleep ? Cmd1320_DisplayOff : Cmd1320_DisplayOn;
    command(&c, 1);
}

// The panel supply stays off until the registers are set and the display RAM is cleared, so
// leftover RAM contents do not show at power-on. Only then does ssd1320_sleep_mode(false) send the
// display-on command.
void ssd1320_init(void) {
    zeli_hal_gpio_write(&gpio_display_vcc_en, false);
    zeli_hal_gpio_init_simple(&gpio_display_vcc_en, GpioModeOutputPushPull);
    zeli_hal_gpio_write(&gpio_display_dc, true);
    zeli_hal_gpio_init(&gpio_display_dc, GpioModeOutputPushPull, GpioPullUp);
    zeli_delay_ms(1);
    ssd1320_send_init_sequence(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    ssd1320_clear();
    zeli_hal_gpio_write(&gpio_display_vcc_en, true);
    zeli_delay_ms(5);
    ssd1320_sleep_mode(false);
    zeli_delay_ms(10);
}
