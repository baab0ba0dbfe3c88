#include "zeli_hal_cortex.h"

#include "host_board.h"

#include "core/check.h"
#include "host_kernel.h"
#include "usart_model.h"
#include "zeli_hal_nvm.h"

static bool debugger_attached = false;
static bool crashed = false;

void zeli_hal_power_reset(void) {
    zeli_hal_cortex_system_reset();
}

void zeli_hal_cortex_system_reset(void) {
    kern_end_run(KernExitReset);
}

void zeli_hal_cortex_halt(void) {
    // A halted core still lets the peripherals finish: what the transmitters hold reaches the wire.
    uint64_t idle = kern_time_ns();
    for(int port = 0; port < USART_MODEL_PORTS; port++) {
        uint64_t t = usart_model_tx_idle_time(usart_model_get(port));
        idle = t > idle ? t : idle;
    }
    kern_busy_until_ns(idle);
    kern_end_run(KernExitHalt);
}

void zeli_hal_cortex_jump(ZeliHalCortexJumpType type) {
    switch(type) {
        case ZeliHalCortexJumpDFU:
            kern_end_run(KernExitBootloader);
        case ZeliHalCortexJumpSRAM:
        case ZeliHalCortexJumpFlash:
            // Another image would start here; the host has none to run, so the run ends as a reset into it.
            kern_end_run(KernExitReset);
    }
    zeli_crash();
}

bool zeli_hal_cortex_is_debugger_attached(void) {
    return debugger_attached;
}

void zeli_hal_cortex_set_debugger_attached(bool attached) {
    debugger_attached = attached;
}

bool zeli_crash_handler(bool debug) {
    crashed = true;
    if(debug) {
        return false;
    }
    return !zeli_hal_nvm_is_flag_set(ZeliHalNvmFlagDebug);
}

void zeli_hal_cortex_capture_registers(volatile uint32_t* registers) {
    // The host cannot capture the device's registers: they read as zeros.
    for(int i = 0; i < 13; i++) {
        registers[i] = 0;
    }
}

bool zeli_hal_cortex_crashed(void) {
    return crashed;
}

void zeli_hal_cortex_reset_crash_note(void) {
    crashed = false;
}
