#include "zeli_hal_gpio.h"

#include "core/check.h"
#include "gpio_model.h"
#include "board_wiring.h"
#include "host_kernel.h"

const GpioPin gpio_display_dc = host_board::panel_dc;
const GpioPin gpio_display_vcc_en = host_board::panel_vcc_enable;
const GpioPin gpio_display_te = host_board::panel_frame_sync;

namespace {

struct Exti {
    GpioExtiCallback callback = nullptr;
    void* context = nullptr;
};

Exti lines[GPIO_MODEL_PORTS][GPIO_MODEL_PINS];

void on_exti(void* context) {
    Exti* e = static_cast<Exti*>(context);
    if(e->callback) {
        e->callback(e->context);
    }
}

const char* const exti_names[16] = {"EXTI0",  "EXTI1",  "EXTI2",  "EXTI3", "EXTI4",  "EXTI5",
                                    "EXTI6",  "EXTI7",  "EXTI8",  "EXTI9", "EXTI10", "EXTI11",
                                    "EXTI12", "EXTI13", "EXTI14", "EXTI15"};

} // namespace

int zeli_hal_gpio_irq_number(const GpioPin* pin) {
    return 16 + 11 + pin->pin; // EXTI0 is interrupt 11 of the chip
}

void zeli_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull) {
    zeli_check(pin && pin->port < GPIO_MODEL_PORTS && pin->pin < GPIO_MODEL_PINS);
    GpioModelMode m = GpioModelModeInput;
    switch(mode) {
        case GpioModeAnalog:
            m = GpioModelModeAnalog;
            break;
        case GpioModeOutputPushPull:
            m = GpioModelModeOutput;
            break;
        case GpioModeOutputOpenDrain:
            m = GpioModelModeOpenDrain;
            break;
        default:
            m = GpioModelModeInput;
            break;
    }
    gpio_model_configure(pin->port, pin->pin, m, (GpioModelPull)pull);
    if(mode >= GpioModeInterruptRise) {
        const int irq = zeli_hal_gpio_irq_number(pin);
        kern_irq_set_name(irq, exti_names[pin->pin]);
        gpio_model_set_interrupt(pin->port, pin->pin, mode != GpioModeInterruptFall,
                                 mode != GpioModeInterruptRise, irq, on_exti, &lines[pin->port][pin->pin]);
    }
}

void zeli_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode) {
    zeli_hal_gpio_init(pin, mode, GpioPullNo);
}

void zeli_hal_gpio_write(const GpioPin* pin, bool high) {
    zeli_check(pin);
    gpio_model_write(pin->port, pin->pin, high);
}

bool zeli_hal_gpio_read(const GpioPin* pin) {
    zeli_check(pin);
    return gpio_model_read(pin->port, pin->pin);
}

void zeli_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context) {
    zeli_check(pin && callback);
    Exti& e = lines[pin->port][pin->pin];
    zeli_check(e.callback == nullptr);
    e.callback = callback;
    e.context = context;
    gpio_model_interrupt_enable(pin->port, pin->pin, true);
}

void zeli_hal_gpio_remove_int_callback(const GpioPin* pin) {
    zeli_check(pin);
    gpio_model_interrupt_enable(pin->port, pin->pin, false);
    lines[pin->port][pin->pin] = Exti{};
}

void zeli_hal_gpio_enable_int_callback(const GpioPin* pin) {
    zeli_check(pin);
    gpio_model_interrupt_enable(pin->port, pin->pin, true);
}

void zeli_hal_gpio_disable_int_callback(const GpioPin* pin) {
    zeli_check(pin);
    gpio_model_interrupt_enable(pin->port, pin->pin, false);
}
