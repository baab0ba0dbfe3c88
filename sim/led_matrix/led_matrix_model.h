#pragma once
// The front LED matrix as the parts on the board see it: nine constant-current PWM driver chips in one
// cascade on the chip's two-line port (line 0 their serial input SDI, line 1 their latch enable LE, the
// port's clock their DCLK), the 8-bit scan shift register with its line decoders, and the 72 x 16 RGB LEDs.
//
// Every DCLK edge shifts the whole cascade by one bit (chip 0 takes SDI, each chip passes its top bit on
// to the next). The number of DCLK edges during which LE is high is the command that every chip executes
// with its own 16-bit shift register when LE falls: 1 latches data into the chip's scan memory (channel by
// channel, 16 channels per scan line, wrapping after the configured number of lines), 3 is Vsync (the write
// position returns to line 0, channel 0), 4/6/8/10 write configuration registers 1 to 4 and 12 enables the
// output, each accepted only right after a pre-active command (14); 13 disables the output.
//
// Chips 3t, 3t+1 and 3t+2 drive the red, green and blue LEDs of the columns 24t to 24t+23; channel k drives
// row 15 - k (k < 8) or k - 8; scan line s lights the columns whose decoder output its shift-register byte
// selects. A pixel is lit only while the display supply is on, the chips have been configured and enabled
// and have seen a Vsync since the supply came, the grey-scale clock runs, and the scan register is fed.
// Losing the supply clears every chip (registers, memory, enable).

#include "gpio_model.h"
#include "spi_model.h"

#include <stdbool.h>
#include <stdint.h>

#include <string>
#include <vector>

#define LED_MATRIX_WIDTH 72
#define LED_MATRIX_HEIGHT 16
#define LED_MATRIX_CHIPS 9
#define LED_MATRIX_SCAN_LINES 24
#define LED_MATRIX_CHANNELS 16

typedef struct {
    uint16_t cfg[5]; // configuration registers 1 to 4 (index 0 unused)
    bool operating;  // output enabled
    bool vsync_seen; // a Vsync since the supply came
    uint16_t memory[LED_MATRIX_SCAN_LINES][LED_MATRIX_CHANNELS];
    uint32_t line; // write position
    uint32_t channel;
} LedMatrixChip;

// A configuration-type command as the cascade executed it: the command and each chip's shift register.
typedef struct {
    uint32_t command;
    uint16_t data[LED_MATRIX_CHIPS];
} LedMatrixCommandRecord;

// Where the board solders the matrix: the drivers' two-line port, the scan register's SPI port and the DMA
// channel that feeds it, and the display supply line.
typedef struct {
    SpiModelPort port;
    SpiModelPort scan_spi;
    int scan_dma;
    GpioModelLine supply;
} LedMatrixModelWiring;

// A power-on: the chips, the scan register and the counts start afresh, connected where `wiring` says; the
// supply is as the line reads now.
void led_matrix_model_power_on(const LedMatrixModelWiring* wiring);
const LedMatrixChip* led_matrix_model_chip(int chip);
bool led_matrix_model_supply_on(void);
// The scan runs and its register is fed (grey-scale clock, scan timer, table DMA, register port).
bool led_matrix_model_scan_running(void);
// PWM value of one colour (0 red, 1 green, 2 blue) of pixel (x, y) as it is shown; 0 when dark.
uint16_t led_matrix_model_pwm(int x, int y, int colour);
// What a person sees: 72 x 16 pixels, R, G, B, the PWM fraction taken back through a gamma of 2.8.
std::vector<uint8_t> led_matrix_model_picture(void);
bool led_matrix_model_write_png(const std::string& path, unsigned scale);

uint32_t led_matrix_model_command_count(uint32_t command);
// Register writes, enables and disables since the reset, in order.
const std::vector<LedMatrixCommandRecord>& led_matrix_model_config_log(void);
// Commands that the chips refused (a register write without pre-active, a code above 15).
uint32_t led_matrix_model_refused(void);
// Data latches since the reset.
uint32_t led_matrix_model_latches(void);

// Called after every transfer the cascade took and every change of the display supply: the moments at which
// what the matrix shows can change (the scan's own set-up changes only around them). Kept across power-ons;
// null to stop. Runs in the simulated context that made the change.
void led_matrix_model_set_observer(void (*observer)(void* context), void* context);
// One pass of the scan over its 24 lines: the time the matrix takes to show a picture once.
uint64_t led_matrix_model_refresh_ns(void);
