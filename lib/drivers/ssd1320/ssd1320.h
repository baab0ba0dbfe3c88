#pragma once
// Driver of the back panel's SSD1320 OLED controller (160 x 80 used, 4-bit grey) on the back display's SPI
// bus: commands with the data/command line low, frame data with it high, each transfer with a 100 ms
// timeout inside an acquisition of the bus.

#include "zeli_hal_spi.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define SSD1320_WIDTH 160
#define SSD1320_HEIGHT 80
#define SSD1320_FRAME_SIZE (SSD1320_WIDTH * SSD1320_HEIGHT / 2)
#define SSD1320_SPI_TIMEOUT 100u
#define SSD1320_INIT_TABLE_SIZE 66u

// First bytes of the controller's commands.
typedef enum : uint8_t {
    Cmd1320_MemoryMode = 0x20,
    Cmd1320_ColumnAddress = 0x21,
    Cmd1320_PageAddress = 0x22,
    Cmd1320_PortraitMode = 0x25,
    Cmd1320_ContrastControl = 0x81,
    Cmd1320_SegmentRemap0 = 0xA0,
    Cmd1320_SegmentRemap1 = 0xA1,
    Cmd1320_DisplayStartLine = 0xA2,
    Cmd1320_DisplayModeNormal = 0xA4, // the picture comes from the RAM
    Cmd1320_DisplayModeAllOn = 0xA5,  // every pixel at the top level, RAM ignored
    // On this controller 0xA6 is the non-inverted display (the counterpart of 0xA7), not a blank one: with
    // 0xA4 it shows the RAM as written. Blanking is display off (0xAE).
    Cmd1320_DisplayModeAllOff = 0xA6,
    Cmd1320_DisplayModeInvert = 0xA7,
    Cmd1320_MultiplexRatio = 0xA8,
    Cmd1320_IREFSelect = 0xAD,
    Cmd1320_DisplayOff = 0xAE,
    Cmd1320_DisplayOn = 0xAF,
    Cmd1320_PrechargeVoltage = 0xBC,
    Cmd1320_GrayScaleTable = 0xBE,
    Cmd1320_GrayScaleTableLinear = 0xBF,
    Cmd1320_ComOutputScanDirNormal = 0xC0,
    Cmd1320_ComOutputScanDirRemap = 0xC8,
    Cmd1320_DisplayOffset = 0xD3,
    Cmd1320_DisplayClockDiv = 0xD5,
    Cmd1320_DisplayEnhancement = 0xD8,
    Cmd1320_PhaseLength = 0xD9,
    Cmd1320_SegPinsHardwareConfig = 0xDA,
    Cmd1320_VCOMHDeselectLevel = 0xDB,
    Cmd1320_CommandLock = 0xFD,
} Cmd1320;

typedef struct {
    uint8_t data[15];
} SSD1320GrayscaleTable;

// Entries: L (0-15) then L + 1 bytes sent as one command; 0xFE then a delay in ms; 0xFF ends.
extern const uint8_t display_init_table_ssd1320[SSD1320_INIT_TABLE_SIZE];
// Columns 0-79 (two pixels each), rows 0-159.
extern const uint8_t ssd1320_window_command[6];

void ssd1320_init(void);
void ssd1320_send_init_sequence(const uint8_t* table, size_t len);
void ssd1320_send_command(ZeliHalSpiBusHandle* handle, const uint8_t* command, size_t len);
void ssd1320_clear(void);
void ssd1320_draw(const uint8_t* buf);
void ssd1320_set_contrast(uint8_t contrast);
void ssd1320_set_grayscale_table(const SSD1320GrayscaleTable* table);
void ssd1320_sleep_mode(bool sleep);
