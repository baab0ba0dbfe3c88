/*
 * Works out the level of every chip pin from its mode, latch, pull and outside drive, and passes
 * changes on. The setters that can move a line (configure, write, drive) store their input and
 * then call update(), which alone detects an edge, schedules the interrupt and calls the watchers.
 * All state lives in one static table; a reset rewrites it without update(), so it makes no edge.
 */
#include "gpio_model.h"

#include "device.h"

#include <vector>

namespace {

struct Watch {
    GpioModelWatcher watcher;
    void* context;
};

struct Pin {
    GpioModelMode mode = GpioModelModeAnalog;
    GpioModelPull pull = GpioModelPullNone;
    bool latch = false;
    GpioModelDrive drive = GpioModelDriveNone;
    bool level = false;
    bool rising = false;
    bool falling = false;
    bool irq_enabled = false;
    int irq_number = 0;
    KernEventHandler handler = nullptr;
    void* context = nullptr;
    std::vector<Watch> watchers;
};

Pin pins[GPIO_MODEL_PORTS][GPIO_MODEL_PINS];

Pin& pin_of(int port, int pin) {
    if(port < 0 || port >= GPIO_MODEL_PORTS || pin < 0 || pin >= GPIO_MODEL_PINS) {
        hostdev_fail("gpio model: no pin %d of port %d", pin, port);
    }
    return pins[port][pin];
}

// An outside drive beats the pull; an undriven line with no pull or a pull-down reads low.
bool outside_level(const Pin& p) {
    return p.drive == GpioModelDriveNone ? p.pull == GpioModelPullUp : p.drive == GpioModelDriveHigh;
}

// Recomputes the line's level; on a change raises the interrupt and tells the watchers.
void update(int port, int pin) {
    Pin& p = pin_of(port, pin);
    bool level;
    switch(p.mode) {
        case GpioModelModeOutput:
            level = p.latch;
            break;
        case GpioModelModeOpenDrain:
            // A latch of true lets go of the line, so the drive or pull decides; false holds it
            // low even against an outside high.
            level = p.latch ? outside_level(p) : false;
            break;
        case GpioModelModeInput:
        case GpioModelModeAlternate:
            level = outside_level(p);
            break;
        default:
            // Analog mode ignores the pull: only an outside high reads as high.
            level = p.drive == GpioModelDriveHigh;
            break;
    }
    if(level == p.level) {
        return;
    }
    // Stored before anyone is told, so a watcher that reads the pin gets the new level.
    p.level = level;
    if(p.irq_enabled && p.handler && (level ? p.rising : p.falling)) {
        kern_event_schedule(kern_time_ns(), p.irq_number, p.handler, p.context);
    }
    for(const Watch& w : p.watchers) {
        w.watcher(port, pin, level, w.context);
    }
}

} // namespace

void gpio_model_reset_all(void) {
    for(auto& port : pins) {
        for(Pin& p : port) {
            Pin reset{};
            reset.drive = p.drive;
            reset.watchers = std::move(p.watchers);
            // The rule update() applies in analog mode, worked out here because update() would
            // report an edge.
            reset.level = reset.drive == GpioModelDriveHigh;
            p = std::move(reset);
        }
    }
}

void gpio_model_configure(int port, int pin, GpioModelMode mode, GpioModelPull pull) {
    Pin& p = pin_of(port, pin);
    p.mode = mode;
    p.pull = pull;
    update(port, pin);
}

GpioModelMode gpio_model_get_mode(int port, int pin) {
    return pin_of(port, pin).mode;
}

GpioModelPull gpio_model_get_pull(int port, int pin) {
    return pin_of(port, pin).pull;
}

void gpio_model_write(int port, int pin, bool level) {
    // The latch is kept in every mode, so a level written while the pin is an input appears once
    // it becomes an output.
    pin_of(port, pin).latch = level;
    update(port, pin);
}

bool gpio_model_read(int port, int pin) {
    return pin_of(port, pin).level;
}

void gpio_model_drive(int port, int pin, GpioModelDrive drive) {
    pin_of(port, pin).drive = drive;
    update(port, pin);
}

void gpio_model_set_interrupt(int port, int pin, bool rising, bool falling, int irq_number,
                              KernEventHandler handler, void* context) {
    // The edge choice counts from the next level change; nothing is raised for the level the line
    // already has.
    Pin& p = pin_of(port, pin);
    p.rising = rising;
    p.falling = falling;
    p.irq_number = irq_number;
    p.handler = handler;
    p.context = context;
}

void gpio_model_interrupt_enable(int port, int pin, bool enable) {
    pin_of(port, pin).irq_enabled = enable;
}

void gpio_model_watch(int port, int pin, GpioModelWatcher watcher, void* context) {
    std::vector<Watch>& watchers = pin_of(port, pin).watchers;
    for(const Watch& w : watchers) {
        if(w.watcher == watcher && w.context == context) {
            return;
        }
    }
    watchers.push_back(Watch{watcher, context});
}
