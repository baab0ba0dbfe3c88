#pragma once
// The chip's general-purpose pins: ports A to I with 16 pins each. A pin's line level follows its mode: a
// push-pull output drives its latch; an open-drain output pulls low or lets go; an input (or a pin handed to
// a peripheral) reads what a model outside drives, else its pull. Models on the board watch lines and
// drive them; a line's change can raise the pin's interrupt on the rising and/or falling edge.

#include "host_kernel.h"

#include <stdbool.h>

#define GPIO_MODEL_PORTS 9
#define GPIO_MODEL_PINS 16

typedef enum {
    GpioModelModeAnalog = 0,
    GpioModelModeInput = 1,
    GpioModelModeOutput = 2,
    GpioModelModeOpenDrain = 3,
    GpioModelModeAlternate = 4,
} GpioModelMode;

typedef enum {
    GpioModelPullNone = 0,
    GpioModelPullUp = 1,
    GpioModelPullDown = 2,
} GpioModelPull;

// What a model outside drives onto a line.
typedef enum {
    GpioModelDriveNone = -1,
    GpioModelDriveLow = 0,
    GpioModelDriveHigh = 1,
} GpioModelDrive;

// One line of the chip, as a part's wiring names it.
typedef struct {
    int port;
    int pin;
} GpioModelLine;

typedef void (*GpioModelWatcher)(int port, int pin, bool level, void* context);

// The chip's side of every pin back to its reset state (analog, no pull, latch low, no interrupt). What the
// board connects to the pins stays: what the parts drive (each part drives its lines anew at its own
// power-on) and who watches. The lines settle without an edge: no interrupt, no watcher is told.
void gpio_model_reset_all(void);
void gpio_model_configure(int port, int pin, GpioModelMode mode, GpioModelPull pull);
GpioModelMode gpio_model_get_mode(int port, int pin);
GpioModelPull gpio_model_get_pull(int port, int pin);
// The output latch.
void gpio_model_write(int port, int pin, bool level);
// The line's level.
bool gpio_model_read(int port, int pin);
void gpio_model_drive(int port, int pin, GpioModelDrive drive);
void gpio_model_set_interrupt(int port, int pin, bool rising, bool falling, int irq_number,
                              KernEventHandler handler, void* context);
void gpio_model_interrupt_enable(int port, int pin, bool enable);
// Called on every change of the line's level; watching a line twice with the same watcher and context is
// watching it once.
void gpio_model_watch(int port, int pin, GpioModelWatcher watcher, void* context);
