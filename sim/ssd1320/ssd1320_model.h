#pragma once
// The back panel: an SSD1320 controller with a 160 x 160 RAM of 4-bit grey pixels, of whose COM outputs
// the 160 x 80 glass uses COM40 to COM119, on the chip's SPI port with a data/command line, a panel supply
// enable line, and the controller's frame-sync output.
//
// Bytes with the data/command line low are commands, each followed by its parameters (the count is the
// controller's own for every command); bytes with it high go to the RAM at the address pointer, two pixels
// a byte (the left pixel in the low nibble), through the column and row window in horizontal or vertical
// addressing. The picture follows the controller's display settings: on/off (AE/AF), entire display on (A5)
// or from RAM (A4), normal (A6) or inverse (A7), start line, display offset, multiplex ratio, segment remap
// and COM scan direction, contrast and grey-scale table. The glass is wired so that the module's settings
// (remap A1, COM normal, offset 0x78, start line 0, multiplex 80) show RAM rows 0-79 upright. Nothing lights
// without the panel supply. The RAM holds noise after power-up, as on the part.
//
// Commands in a state where the controller would ignore or misread them are violations: each is counted,
// logged on standard error with "ssd1320: " and kept (ssd1320_model_violations), and the controller does
// what the part would (an ignored command is not applied). They are:
// - anything before the reset release: the board's RC network holds RES# low for SSD1320_MODEL_RESET_NS
//   after power-up (the data sheet asks for at least 3 us low), and the part ignores its inputs meanwhile;
// - display on (AF) without the panel supply (VCC), or before the settings the glass needs have been sent
//   since reset (multiplex ratio A8, display offset D3, segment remap A0/A1: their reset values do not fit
//   the 80-line glass);
// - a command byte the controller does not know (skipped), and a transfer that ends while a command still
//   waits for parameters (the driver sends each command whole in one transfer; the next transfer's first
//   byte would be taken as the missing parameter), or data bytes while it waits;
// - a column or row window outside the RAM (columns 0-79, rows 0-159) or with its start after its end, and
//   RAM data past the window's end, which the address pointer wraps to the window's start;
// - commands other than the unlock, and data, while the command lock (FD 16) is set.
// Turning the display off (AE) after the panel supply is allowed: the logic stays powered.
//
// The frame-sync output pulses once per frame from the first byte the controller receives on: a panel that
// the image never addresses keeps the simulation free of its frame events (and a board whose tasks all wait
// for ever is still reported as such).

#include "gpio_model.h"
#include "spi_model.h"

#include <stdbool.h>
#include <stdint.h>

#include <string>
#include <vector>

#define SSD1320_MODEL_WIDTH 160
#define SSD1320_MODEL_HEIGHT 80

// The frame-sync pulse: the model's nominal frame period (the part's depends on its clock settings).
#define SSD1320_MODEL_FRAME_NS 10000000ull
#define SSD1320_MODEL_FR_PULSE_NS 100000ull
// The board's reset: RES# rises this long after power-up.
#define SSD1320_MODEL_RESET_NS 100000ull

typedef struct {
    bool display_on;
    bool entire_on;
    bool inverse;
    uint8_t contrast;
    uint8_t grey_table[16]; // pulse width of each level, [0] always 0
    bool segment_remap;
    bool com_remap;
    uint8_t start_line;
    uint8_t offset;
    uint8_t mux;        // lines - 1
    uint8_t addressing; // 0 horizontal, 1 vertical
    uint8_t col_start, col_end, row_start, row_end;
    uint8_t col, row;
    bool locked;
} Ssd1320ModelState;

// Where the board solders the panel: its SPI port and the chip's lines for data/command, the panel supply
// enable and the frame-sync output.
typedef struct {
    SpiModelPort spi;
    GpioModelLine dc;
    GpioModelLine vcc_enable;
    GpioModelLine frame_sync;
} Ssd1320ModelWiring;

// A power-on: the controller takes its reset state and is connected where `wiring` says.
void ssd1320_model_power_on(const Ssd1320ModelWiring* wiring);
const Ssd1320ModelState* ssd1320_model_state(void);
bool ssd1320_model_panel_supply(void);
// The RAM nibble at pixel column x (0-159), row y (0-159).
uint8_t ssd1320_model_ram(int x, int y);
// The 4-bit level the panel shows at (x, y), 0 when dark.
uint8_t ssd1320_model_grey4(int x, int y);
// What a person sees: 160 x 80 bytes, each level's pulse width relative to the brightest level's.
std::vector<uint8_t> ssd1320_model_picture(void);
bool ssd1320_model_write_png(const std::string& path, unsigned scale);

// Every command with its parameters, in order.
const std::vector<std::vector<uint8_t>>& ssd1320_model_commands(void);
// Data bytes written to the RAM, and in how many transfers.
uint64_t ssd1320_model_data_bytes(void);
uint64_t ssd1320_model_data_transfers(void);
// Command bytes the controller does not know (skipped without parameters).
uint32_t ssd1320_model_unknown_commands(void);
// The violations since power-on, one text each (see above).
const std::vector<std::string>& ssd1320_model_violations(void);
// Frame-sync pulses sent so far.
uint64_t ssd1320_model_frame_syncs(void);

// Called after every SPI transfer the controller took and every change of the panel supply line: the
// moments at which what the panel shows can change. Kept across power-ons; null to stop. Runs in the
// simulated context that made the change. The panel shows a picture once per SSD1320_MODEL_FRAME_NS.
void ssd1320_model_set_observer(void (*observer)(void* context), void* context);
