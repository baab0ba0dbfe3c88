#include "zeli_hal_front_display.h"

#include "core/check.h"
#include "dma_model.h"
#include "gpio_model.h"
#include "board_wiring.h"
#include "host_kernel.h"
#include "spi_model.h"
#include "tim_model.h"

namespace {

// Exception numbers (16 + the chip's interrupt number).
constexpr GpioPin kSupply = host_board::matrix_supply;
constexpr int kFrameDma = host_board::matrix_frame_dma;
constexpr int kScanDma = host_board::matrix_scan_dma;
constexpr int kIrqSupply = 16 + 11 + kSupply.pin; // the supply line's EXTI line
constexpr int kIrqTim5 = 16 + 48;
constexpr int kIrqFrameDma = 16 + 90 + (kFrameDma - 8);
constexpr int kIrqScanDma = 16 + 90 + (kScanDma - 8);

// Pins of the port and the scan (board wiring).
struct PinRef {
    int port, pin;
};
constexpr PinRef kPortPins[3] = {{0, 3}, {1, 1}, {1, 0}};           // DCLK PA3, SDI PB1, LE PB0
constexpr PinRef kScanPins[4] = {{1, 13}, {1, 15}, {0, 0}, {2, 9}}; // SCK, MOSI, latch (TIM5 CH1), GCLK

struct Board {
    ZeliHalFrontDisplayIrq supply_cb = nullptr;
    void* supply_ctx = nullptr;
    ZeliHalFrontDisplayIrq dma_cb = nullptr;
    void* dma_ctx = nullptr;
    ZeliHalFrontDisplayIrq table_end_cb = nullptr;
    ZeliHalFrontDisplayIrq compare_cb = nullptr;
    void* scan_ctx = nullptr;
};

Board board;

void name_interrupts() {
    kern_irq_set_name(kIrqTim5, "TIM5");
    kern_irq_set_name(kIrqFrameDma, "GPDMA1_CH12");
    kern_irq_set_name(kIrqScanDma, "GPDMA1_CH13");
}

void on_supply(void*) {
    if(board.supply_cb) {
        board.supply_cb(board.supply_ctx);
    }
}

void on_frame_dma(void*) {
    if(board.dma_cb) {
        board.dma_cb(board.dma_ctx);
    }
}

void on_table_end(void*) {
    if(board.table_end_cb) {
        board.table_end_cb(board.scan_ctx);
    }
}

void on_compare(void*) {
    if(board.compare_cb) {
        board.compare_cb(board.scan_ctx);
    }
}

void pins_to(const PinRef* pins, size_t n, GpioModelMode mode, GpioModelPull pull) {
    for(size_t i = 0; i < n; i++) {
        gpio_model_configure(pins[i].port, pins[i].pin, mode, pull);
    }
}

} // namespace

void zeli_hal_display_power_pin_init(void) {
    name_interrupts();
    gpio_model_configure(kSupply.port, kSupply.pin, GpioModelModeOpenDrain, GpioModelPullUp);
    kern_irq_set_name(kIrqSupply, "EXTI0");
    gpio_model_set_interrupt(kSupply.port, kSupply.pin, true, true, kIrqSupply, on_supply, nullptr);
}

bool zeli_hal_display_power_pin_read(void) {
    return gpio_model_read(kSupply.port, kSupply.pin);
}

void zeli_hal_display_power_pin_attach_callback(ZeliHalFrontDisplayIrq callback, void* context) {
    board.supply_cb = callback;
    board.supply_ctx = context;
}

void zeli_hal_display_power_pin_interrupt_enable(void) {
    gpio_model_interrupt_enable(kSupply.port, kSupply.pin, true);
}

void zeli_hal_display_power_pin_interrupt_disable(void) {
    gpio_model_interrupt_enable(kSupply.port, kSupply.pin, false);
}

void zeli_hal_display_power_enable(void) {
    gpio_model_write(kSupply.port, kSupply.pin, true);
}

void zeli_hal_display_power_disable(void) {
    gpio_model_write(kSupply.port, kSupply.pin, false);
}

uint32_t zeli_hal_led_port_init(uint32_t prescaler) {
    name_interrupts();
    pins_to(kPortPins, 3, GpioModelModeAlternate, GpioModelPullNone);
    // Kernel clock 160 MHz; two bits (SDI and LE) per clock.
    spi_model_configure(host_board::matrix_port, 160000000u / (prescaler + 1), 2);
    spi_model_enable(host_board::matrix_port, true);
    dma_model_set_tc_handler(kFrameDma, kIrqFrameDma, on_frame_dma, nullptr);
    return kFrameDma;
}

void zeli_hal_led_port_deinit(uint32_t dma_channel) {
    dma_model_disable((int)dma_channel);
    dma_model_tc_interrupt_enable((int)dma_channel, false);
    spi_model_enable(host_board::matrix_port, false);
    pins_to(kPortPins, 3, GpioModelModeInput, GpioModelPullDown);
}

void zeli_hal_led_port_write_byte(uint8_t byte) {
    const uint64_t done = spi_model_transmit(host_board::matrix_port, &byte, 1);
    kern_busy_until_ns(done);
}

void zeli_hal_led_dma_set_complete_callback(ZeliHalFrontDisplayIrq callback, void* context) {
    board.dma_cb = callback;
    board.dma_ctx = context;
}

void zeli_hal_led_dma_arm(uint32_t dma_channel, const uint8_t* source, size_t length) {
    dma_model_tc_clear((int)dma_channel);
    dma_model_tc_interrupt_enable((int)dma_channel, true);
    dma_model_setup_block((int)dma_channel, source, length, host_board::matrix_port);
}

void zeli_hal_led_dma_start(uint32_t dma_channel) {
    dma_model_enable((int)dma_channel);
}

void zeli_hal_led_dma_complete_irq_disable(uint32_t dma_channel) {
    dma_model_tc_interrupt_enable((int)dma_channel, false);
}

void zeli_hal_led_dma_send_blocking(uint32_t dma_channel, const uint8_t* source, size_t length) {
    dma_model_tc_interrupt_enable((int)dma_channel, false);
    dma_model_setup_block((int)dma_channel, source, length, host_board::matrix_port);
    dma_model_enable((int)dma_channel);
    zeli_check(spi_model_is_enabled(host_board::matrix_port));
    while(dma_model_is_busy((int)dma_channel)) {
        kern_busy_until_ns(dma_model_idle_time((int)dma_channel));
    }
    dma_model_tc_clear((int)dma_channel);
}

uint32_t zeli_hal_led_scan_init(const uint8_t* table, size_t length, ZeliHalFrontDisplayIrq table_end,
                                ZeliHalFrontDisplayIrq compare, void* context) {
    name_interrupts();
    board.table_end_cb = table_end;
    board.compare_cb = compare;
    board.scan_ctx = context;
    pins_to(kScanPins, 4, GpioModelModeAlternate, GpioModelPullNone);
    TimModelConfig scan{};
    scan.prescaler = 15;
    scan.period = 180;
    scan.compare1 = 170;
    scan.compare2 = 176;
    tim_model_configure(TimModelScan, &scan);
    tim_model_set_cc1_handler(TimModelScan, kIrqTim5, on_compare, nullptr);
    TimModelConfig gclk{};
    gclk.prescaler = 9;
    gclk.period = 2;
    gclk.compare1 = 1;
    gclk.repetition = 137;
    gclk.one_pulse = true;
    gclk.triggered_by_scan = true;
    gclk.output_enabled = true;
    tim_model_configure(TimModelGclk, &gclk);
    spi_model_configure(host_board::matrix_scan_spi, 160000000u / 8, 1);
    spi_model_enable(host_board::matrix_scan_spi, true);
    const uint8_t blank = 0x20;
    spi_model_transmit(host_board::matrix_scan_spi, &blank, 1);
    dma_model_setup_scan_loop(kScanDma, table, length, host_board::matrix_scan_spi);
    dma_model_set_tc_handler(kScanDma, kIrqScanDma, on_table_end, nullptr);
    return kScanDma;
}

void zeli_hal_led_scan_start(void) {
    tim_model_start(TimModelScan);
    dma_model_enable(kScanDma);
}

void zeli_hal_led_scan_table_end_irq_enable(bool enabled) {
    dma_model_tc_clear(kScanDma);
    dma_model_tc_interrupt_enable(kScanDma, enabled);
}

void zeli_hal_led_scan_compare_irq_enable(bool enabled) {
    tim_model_cc1_interrupt_enable(TimModelScan, enabled);
}

void zeli_hal_led_scan_deinit(void) {
    dma_model_tc_interrupt_enable(kScanDma, false);
    dma_model_disable(kScanDma);
    spi_model_enable(host_board::matrix_scan_spi, false);
    tim_model_cc1_interrupt_enable(TimModelScan, false);
    tim_model_stop(TimModelGclk);
    TimModelConfig off{};
    tim_model_configure(TimModelGclk, &off);
    tim_model_stop(TimModelScan);
    pins_to(kScanPins, 4, GpioModelModeInput, GpioModelPullDown);
}
