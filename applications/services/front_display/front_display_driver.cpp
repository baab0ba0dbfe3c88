#include "front_display_driver.h"

#include "core/check.h"
#include "core/kernel.h"
#include "front_display_scan.h"
#include "zeli_hal_front_display.h"

#include <cmath>
#include <cstring>

const uint8_t interleave_lut[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                    0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

namespace {

FrontDisplayDriver led_driver;

const uint16_t init_cfg1[3] = {0x1730, 0x1730, 0x1730};
const uint16_t init_cfg2[3] = {0x7FFF, 0x73FF, 0x5FFF}; // red, green, blue chips
const uint16_t init_cfg3[3] = {0x41F7, 0x41F7, 0x41F7};
const uint16_t init_cfg4[3] = {0x4001, 0x4001, 0x4001};
const uint16_t init_en_op[3] = {0, 0, 0};

// Register write: a pre-active word, then three passes of the blue, green and red chips' values (data[2],
// data[1], data[0]); the command goes on the last pass.
void led_driver_write_reg(FrontDisplayDriver* driver, uint32_t cmd, const uint16_t data[3]) {
    uint8_t* out = driver->spi_buf;
    memset(out, 0, 40);
    led_driver_word(out, 0, LedDriverCmdPreactive);
    out += 4;
    for(int pass = 0; pass < 3; pass++) {
        const bool last = pass == 2;
        const uint32_t le[3] = {
            last && cmd > 32 ? cmd - 32 : 0,
            last && (cmd < 32 ? cmd : 32) > 16 ? (cmd < 32 ? cmd : 32) - 16 : 0,
            last ? (cmd < 16 ? cmd : 16) : 0,
        };
        for(int w = 0; w < 3; w++) {
            led_driver_word(out, data[2 - w], le[w]);
            out += 4;
        }
    }
    zeli_hal_led_dma_send_blocking(driver->dma_channel, driver->spi_buf, 40);
}

// Frame DMA completion (interrupt).
void led_driver_transfer_complete(void* context) {
    FrontDisplayDriver* driver = static_cast<FrontDisplayDriver*>(context);
    zeli_hal_led_dma_complete_irq_disable(driver->dma_channel);
    if(driver->refresh_count <= 9) {
        driver->refresh_count = driver->refresh_count + 1;
    } else if(driver->refresh_count == 10) {
        front_display_scan_output_enable(true);
        driver->refresh_count = 11;
    } else if(driver->load_done_callback) {
        driver->load_done_callback(driver->callback_context);
    }
}

} // namespace

void led_driver_word(uint8_t* out, uint16_t value, uint32_t cmd) {
    out[0] |= interleave_lut[(value >> 12) & 0x0F];
    out[1] |= interleave_lut[(value >> 8) & 0x0F];
    out[2] |= interleave_lut[(value >> 4) & 0x0F];
    out[3] |= interleave_lut[value & 0x0F];
    if(cmd == 0) {
        return;
    }
    zeli_check(cmd <= 16);
    uint32_t w = 0;
    for(uint32_t j = 0; j < cmd; j++) {
        w |= 1u << (2 * j);
    }
    w <<= 1;
    out[0] |= (uint8_t)(w >> 24);
    out[1] |= (uint8_t)(w >> 16);
    out[2] |= (uint8_t)(w >> 8);
    out[3] |= (uint8_t)w;
}

void front_display_gamma_lut_generate(uint16_t* lut, uint8_t brightness, float gamma) {
    zeli_check(lut);
    if(brightness == 0) {
        memset(lut, 0, 256 * sizeof(uint16_t));
        return;
    }
    const float b = brightness > 100 ? 100.0f : (float)brightness;
    const float g = b * ((gamma - 2.5f) / 100.0f) + 2.5f;
    const float scale = b * 65535.0f / 100.0f;
    for(int i = 0; i < 256; i++) {
        const float v = std::ceil(scale * std::pow((float)i / 255.0f, g));
        lut[i] = (uint16_t)(v > 65535.0f ? 65535.0f : v);
    }
}

void front_display_index_lut_generate(uint16_t* lut) {
    zeli_check(lut);
    for(uint32_t i = 0; i < FRONT_DISPLAY_SLOTS; i++) {
        const uint32_t n = i / 3, m = i % 3;
        const uint32_t k = n % 16, s = n / 16;
        const uint32_t x = s + 24 * (2 - m);
        const uint32_t y = k < 8 ? 15 - k : k - 8;
        lut[i] = (uint16_t)(x + FRONT_DISPLAY_WIDTH * y);
    }
}

void led_driver_encode_buffer(FrontDisplayDriver* driver, const uint8_t* frame_buf) {
    uint8_t* out = driver->spi_buf;
    const uint16_t* gamma = driver->gamma_lut;
    const uint16_t* index = driver->index_lut;
    for(uint32_t n = 0; n < FRONT_DISPLAY_SLOTS / 3; n++) {
        for(uint32_t j = 0; j < 3; j++) {
            const uint8_t* px = frame_buf + 3u * index[3 * n + j];
            if((px[0] | px[1] | px[2]) == 0) {
                memset(out, 0, 12);
                out += 12;
                continue;
            }
            for(uint32_t c = 0; c < 3; c++) {
                const uint16_t v = gamma[px[c]];
                out[0] = interleave_lut[v >> 12];
                out[1] = interleave_lut[(v >> 8) & 0x0F];
                out[2] = interleave_lut[(v >> 4) & 0x0F];
                out[3] = interleave_lut[v & 0x0F];
                out += 4;
            }
        }
        out[-1] |= 0x02; // data latch on the group's ninth word
    }
}

FrontDisplayDriver* front_display_driver_get(void) {
    return &led_driver;
}

void front_display_driver_init(uint8_t initial_brightness) {
    memset(&led_driver, 0, sizeof(led_driver));
    front_display_index_lut_generate(led_driver.index_lut);
    front_display_gamma_lut_generate(led_driver.gamma_lut, initial_brightness, FRONT_DISPLAY_GAMMA);
    led_driver.dma_channel = zeli_hal_led_port_init(7);
    zeli_hal_led_dma_set_complete_callback(led_driver_transfer_complete, &led_driver);
    led_driver_write_reg(&led_driver, LedDriverCmdWriteCfg1, init_cfg1);
    led_driver_write_reg(&led_driver, LedDriverCmdWriteCfg2, init_cfg2);
    led_driver_write_reg(&led_driver, LedDriverCmdWriteCfg3, init_cfg3);
    led_driver_write_reg(&led_driver, LedDriverCmdWriteCfg4, init_cfg4);
    led_driver_write_reg(&led_driver, LedDriverCmdEnOp, init_en_op);
    static const uint8_t black[FRONT_DISPLAY_FRAME_SIZE] = {};
    led_driver_encode_buffer(&led_driver, black);
    // The scan does not run yet: this frame goes out at once and clears the chips' scan memory.
    zeli_hal_led_dma_send_blocking(led_driver.dma_channel, led_driver.spi_buf, FRONT_DISPLAY_SPI_BUF_SIZE);
}

void front_display_driver_start(void) {
    static const uint8_t black[FRONT_DISPLAY_FRAME_SIZE] = {};
    led_driver_encode_buffer(&led_driver, black);
    while(led_driver.refresh_count <= 9) {
        zeli_delay_ms(5);
        front_display_driver_send_buffer();
    }
}

void front_display_driver_send_frame(const uint8_t* frame_buf) {
    zeli_check(frame_buf);
    led_driver_encode_buffer(&led_driver, frame_buf);
    front_display_driver_send_buffer();
}

void front_display_driver_send_buffer(void) {
    zeli_hal_led_dma_arm(led_driver.dma_channel, led_driver.spi_buf, FRONT_DISPLAY_SPI_BUF_SIZE);
    front_display_scan_data_sync_enable();
}

void front_display_driver_send_buf_start(void) {
    zeli_hal_led_dma_start(led_driver.dma_channel);
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    led_driver.load_done_callback = callback;
    led_driver.callback_context = context;
}

void front_display_driver_set_brightness(uint8_t brightness) {
    front_display_gamma_lut_generate(led_driver.gamma_lut, brightness, FRONT_DISPLAY_GAMMA);
}

void front_display_driver_deinit(void) {
    zeli_hal_led_port_deinit(led_driver.dma_channel);
}

void front_display_driver_vsync_trig(void) {
    if(led_driver.vsync_count <= 9) {
        zeli_hal_led_port_write_byte(0xA8);
        led_driver.vsync_count = led_driver.vsync_count + 1;
    }
}
