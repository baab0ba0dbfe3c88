// The board's power-on: a second boot in the same process and folder, after a run that changed every model,
// finds each model as a power-on leaves it, and the parts connected to buses and lines that were reset
// before them.

#include "backup_sram.h"
#include "battery_model.h"
#include "bq25798_model.h"
#include "dma_model.h"
#include "firmware_run.h"
#include "gpio_model.h"
#include "board_wiring.h"
#include "host_kernel.h"
#include "i2c_model.h"
#include "led_matrix_model.h"
#include "power_on.h"
#include "spi_model.h"
#include "ssd1320_model.h"
#include "tim_model.h"
#include "ucpd_model.h"
#include "usart_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

constexpr GpioPin kSpare = {0, 5}; // PA5: nothing on the board uses it
constexpr int kCoprocessorPort = 1;
constexpr uint8_t kInputLimitRegister = 0x06;
uint8_t input_limit_at_power_on = 0;

// Whatever is soldered to a USART: it hears of every power-on.
int peer_power_ons = 0;
const UsartModelPeer kPeer = {nullptr, [](void*) { peer_power_ons++; }, nullptr};

std::function<void()>* boot_body = nullptr;

// One boot of the board without the image: the power-on, then `body` in the start-up context.
KernExit boot(const std::string& folder, std::function<void()> body) {
    static std::string boot_folder;
    boot_folder = folder;
    boot_body = &body;
    KernConfig config{};
    config.time_limit_ns = 1000 * KERN_TICK_NS;
    return kern_boot(
        &config,
        [](void*) {
            host_power_on(boot_folder.c_str());
            (*boot_body)();
            kern_end_run(KernExitNone);
        },
        nullptr);
}

uint8_t charger_read(uint8_t reg) {
    uint8_t value = 0;
    EXPECT_EQ(i2c_model_read(host_board::charger_bus, BQ25798_MODEL_ADDRESS, reg, &value, 1, 1000000),
              I2cModelResultOk)
        << "the charger answers on its bus";
    return value;
}

// A run that leaves every model changed, and the panel's frame clock running.
void change_everything() {
    gpio_model_configure(kSpare.port, kSpare.pin, GpioModelModeOutput, GpioModelPullUp);
    gpio_model_write(kSpare.port, kSpare.pin, true);
    gpio_model_configure(host_board::matrix_supply.port, host_board::matrix_supply.pin,
                         GpioModelModeOpenDrain, GpioModelPullUp);
    gpio_model_write(host_board::matrix_supply.port, host_board::matrix_supply.pin, true);
    input_limit_at_power_on = charger_read(kInputLimitRegister);
    const uint8_t limit = (uint8_t)(input_limit_at_power_on ^ 0x01);
    EXPECT_EQ(i2c_model_write(host_board::charger_bus, BQ25798_MODEL_ADDRESS, kInputLimitRegister, &limit, 1,
                              1000000),
              I2cModelResultOk);
    EXPECT_EQ(charger_read(kInputLimitRegister), limit);
    spi_model_configure(host_board::panel_spi, 10000000u, 1);
    spi_model_enable(host_board::panel_spi, true);
    const uint8_t display_on = 0xAF;
    spi_model_transmit(host_board::panel_spi, &display_on, 1);
    dma_model_tc_interrupt_enable(host_board::matrix_scan_dma, true);
    TimModelConfig scan{};
    scan.period = 180;
    tim_model_configure(TimModelScan, &scan);
    tim_model_start(TimModelScan);
    ucpd_model_enable(true);
    UsartModel* usart = usart_model_get(kCoprocessorPort);
    usart_model_set_enabled(usart, true);
    usart_model_set_baud_rate(usart, 921600);
    battery_model_set_charge_percent(12);
    const uint8_t mark = 0xA5;
    backup_sram_write(0, &mark, 1);
    kern_busy_ns(50 * KERN_TICK_NS);
    EXPECT_GT(ssd1320_model_frame_syncs(), 0u);
    EXPECT_TRUE(led_matrix_model_supply_on());
}

class PowerOn : public testing::Test {
  protected:
    void SetUp() override {
        folder = make_temp_folder("power-on");
        usart_model_connect(usart_model_get(kCoprocessorPort), &kPeer, nullptr);
        peer_power_ons = 0;
    }
    void TearDown() override {
        usart_model_connect(usart_model_get(kCoprocessorPort), nullptr, nullptr);
        remove_folder(folder);
    }
    std::string folder;
};

TEST_F(PowerOn, ASecondBootStartsEveryModelFromItsPowerOnState) {
    ASSERT_EQ(boot(folder, change_everything), KernExitNone);
    // Between the runs a tool changes the backup SRAM's file behind the model's back.
    std::ofstream(folder + "/" BACKUP_SRAM_FILE, std::ios::binary | std::ios::trunc) << '\x3C';

    ASSERT_EQ(boot(folder,
                   [] {
                       EXPECT_EQ(gpio_model_get_mode(kSpare.port, kSpare.pin), GpioModelModeAnalog);
                       EXPECT_FALSE(gpio_model_read(kSpare.port, kSpare.pin));
                       EXPECT_FALSE(led_matrix_model_supply_on()) << "the supply line is no output any more";
                       EXPECT_TRUE(led_matrix_model_config_log().empty());
                       EXPECT_FALSE(spi_model_is_enabled(host_board::panel_spi));
                       EXPECT_TRUE(ssd1320_model_commands().empty());
                       EXPECT_EQ(ssd1320_model_frame_syncs(), 0u);
                       EXPECT_FALSE(dma_model_tc_interrupt_enabled(host_board::matrix_scan_dma));
                       EXPECT_FALSE(tim_model_is_running(TimModelScan));
                       EXPECT_FALSE(ucpd_model_is_enabled());
                       UsartModel* usart = usart_model_get(kCoprocessorPort);
                       EXPECT_FALSE(usart_model_is_enabled(usart));
                       EXPECT_EQ(usart_model_get_baud_rate(usart), 115200u);
                       EXPECT_DOUBLE_EQ(battery_model_charge_percent(),
                                        battery_model_config()->charge_percent);
                       EXPECT_TRUE(bq25798_model_writes().empty());
                       I2cModelStats stats{};
                       i2c_model_get_stats(host_board::charger_bus, &stats);
                       EXPECT_EQ(stats.transfers, 0u);
                       uint8_t mark = 0;
                       backup_sram_read(0, &mark, 1);
                       EXPECT_EQ(mark, 0x3C) << "the SRAM reads its file again";
                   }),
              KernExitNone);
    EXPECT_EQ(peer_power_ons, 2) << "what is soldered to a USART stays and hears of each power-on";
}

TEST_F(PowerOn, PartsAreConnectedToTheBusesAndLinesResetBeforeThem) {
    ASSERT_EQ(boot(folder, change_everything), KernExitNone);
    ASSERT_EQ(boot(folder,
                   [] {
                       EXPECT_EQ(charger_read(0x48), 0x19) << "part information at its power-on value";
                       EXPECT_EQ(charger_read(kInputLimitRegister), input_limit_at_power_on)
                           << "the input limit written last run is gone";
                       EXPECT_TRUE(gpio_model_read(host_board::charger_interrupt.port,
                                                   host_board::charger_interrupt.pin))
                           << "the charger's interrupt line is released";
                       spi_model_enable(host_board::panel_spi, true);
                       kern_busy_until_ns(SSD1320_MODEL_RESET_NS); // the panel's reset is over
                       const uint8_t nop = 0xE3;
                       spi_model_transmit(host_board::panel_spi, &nop, 1);
                       EXPECT_EQ(ssd1320_model_commands(), (std::vector<std::vector<uint8_t>>{{0xE3}}));
                       gpio_model_configure(host_board::matrix_supply.port, host_board::matrix_supply.pin,
                                            GpioModelModeOpenDrain, GpioModelPullUp);
                       gpio_model_write(host_board::matrix_supply.port, host_board::matrix_supply.pin, true);
                       EXPECT_TRUE(led_matrix_model_supply_on()) << "the matrix watches its supply line";
                   }),
              KernExitNone);
}

} // namespace
