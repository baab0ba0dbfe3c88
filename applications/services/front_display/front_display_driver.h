#pragma once
// The LED driver layer of the front display: nine constant-current PWM driver chips in one cascade, fed
// over a two-line port (SDI and LE, with the port's clock as DCLK). A 16-bit word goes out as four bytes,
// two bits per clock; a command is the number of clocks with LE high at the end of a word. Frames are
// gamma-encoded into one 13824-byte bit stream, sent by DMA in step with the scan.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define FRONT_DISPLAY_WIDTH 72
#define FRONT_DISPLAY_HEIGHT 16
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * 3)
#define FRONT_DISPLAY_SPI_BUF_SIZE 13824u
#define FRONT_DISPLAY_SLOTS 1152u
#define FRONT_DISPLAY_GAMMA 2.8f

typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

// Configuration registers, fields from bit 0 upwards.
typedef union {
    struct {
        uint16_t test_0_2 : 3;
        uint16_t pwm_c : 1;
        uint16_t data_mapping_en : 2;
        uint16_t opt_lvl : 2;
        uint16_t scan_line : 5; // scan lines - 1
        uint16_t test_13 : 1;
        uint16_t open_det_en : 1;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg1;

typedef union {
    struct {
        uint16_t text_ghost_opt_dis : 1;
        uint16_t igain : 8;
        uint16_t i_div4n : 1;
        uint16_t blanking : 5;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg2;

typedef union {
    struct {
        uint16_t test_cfg : 2;
        uint16_t up_sel : 1;
        uint16_t test_3 : 1;
        uint16_t pwm_add : 4;
        uint16_t reg_en : 1;
        uint16_t reg_map_sel : 1;
        uint16_t test_10_11 : 2;
        uint16_t test_12_14 : 3;
        uint16_t reserved_15 : 1;
    };
    uint16_t raw;
} LedDriverCfg3;

typedef union {
    struct {
        uint16_t mapping_en : 1;
        uint16_t trim_adj : 2;
        uint16_t trim_add_en : 1;
        uint16_t dn_sel : 2;
        uint16_t dn_en : 1;
        uint16_t open_scan : 1;
        uint16_t test_8_9 : 2;
        uint16_t test_10_11 : 2;
        uint16_t test_12 : 1;
        uint16_t test_13 : 1;
        uint16_t pwm_add_en : 1;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg4;

typedef void (*FrontDisplayCallback)(void* context);

typedef struct {
    uint8_t spi_buf[FRONT_DISPLAY_SPI_BUF_SIZE]; // the encoded frame, also scratch for register writes
    uint16_t gamma_lut[256];                     // colour value -> PWM value, brightness included
    uint16_t index_lut[FRONT_DISPLAY_SLOTS];     // transmission slot -> pixel index
    uint32_t dma_channel;
    volatile uint32_t refresh_count; // completed transfers since start-up, stops at 11
    volatile uint32_t vsync_count;   // Vsync commands since start-up, at most 10
    FrontDisplayCallback load_done_callback;
    void* callback_context;
} FrontDisplayDriver;

extern const uint8_t interleave_lut[16];

// The pure parts, also used by tests and benchmarks.
void front_display_gamma_lut_generate(uint16_t* lut, uint8_t brightness, float gamma);
void front_display_index_lut_generate(uint16_t* lut);
// Encodes `frame` (72 x 16, bytes blue, green, red) into `driver->spi_buf`.
void led_driver_encode_buffer(FrontDisplayDriver* driver, const uint8_t* frame_buf);
// Four bytes of one word with command `cmd` (0 to 16 LE clocks) at its end, or-ed into `out`.
void led_driver_word(uint8_t* out, uint16_t value, uint32_t cmd);

void front_display_driver_init(uint8_t initial_brightness);
void front_display_driver_start(void);
void front_display_driver_send_frame(const uint8_t* frame_buf);
void front_display_driver_send_buffer(void);
void front_display_driver_send_buf_start(void);
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
void front_display_driver_set_brightness(uint8_t brightness);
void front_display_driver_deinit(void);
void front_display_driver_vsync_trig(void);
// The single driver (tests read its counters).
FrontDisplayDriver* front_display_driver_get(void);
