#pragma once
// The board's pins: configuration, levels and external interrupts (callbacks run in interrupt context).

#include <stdbool.h>
#include <stdint.h>

typedef struct {
    uint8_t port; // 0 = A
    uint8_t pin;
} GpioPin;

typedef enum {
    GpioModeAnalog = 0,
    GpioModeInput = 1,
    GpioModeOutputPushPull = 2,
    GpioModeOutputOpenDrain = 3,
    GpioModeInterruptRise = 4,
    GpioModeInterruptFall = 5,
    GpioModeInterruptRiseFall = 6,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef void (*GpioExtiCallback)(void* context);

// The back display's lines.
extern const GpioPin gpio_display_dc;
extern const GpioPin gpio_display_vcc_en;
extern const GpioPin gpio_display_te;

void zeli_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull);
void zeli_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode);
void zeli_hal_gpio_write(const GpioPin* pin, bool high);
bool zeli_hal_gpio_read(const GpioPin* pin);
// Attaches the pin's interrupt callback and enables it (one callback per pin).
void zeli_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context);
void zeli_hal_gpio_remove_int_callback(const GpioPin* pin);
void zeli_hal_gpio_enable_int_callback(const GpioPin* pin);
void zeli_hal_gpio_disable_int_callback(const GpioPin* pin);
// Exception number of a pin's external interrupt line.
int zeli_hal_gpio_irq_number(const GpioPin* pin);
