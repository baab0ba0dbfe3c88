#include "zeli_hal_fault.h"

#include "core/check.h"
#include "core/log.h"
#include "host_kernel.h"
#include "zeli_hal_cortex.h"
#include "host_board.h"

#define TAG "ZeliHalInterrupt"

namespace {

// The parts of the core's system control block that the fault handlers read.
struct {
    uint32_t cfsr;
    uint32_t mmfar;
    uint32_t bfar;
    bool hse_css;
    bool lse_css;
    bool lse_ready;
    bool lse_css_enabled = true;
} scb;

struct Detail {
    uint32_t bit;
    const char* text;
};

void print_details(const Detail* details, size_t count) {
    for(size_t i = 0; i < count; i++) {
        if(scb.cfsr & details[i].bit) {
            zeli_log_puts(details[i].text);
        }
    }
}

void print_address(uint32_t address) {
    zeli_log_puts(" -- at 0x");
    zeli_log_puthex32(address);
    zeli_log_puts("\r\n");
}

void raise(int number, KernEventHandler handler) {
    kern_raise_exception(number, handler, nullptr);
}

// A real fault of firmware code, as the core would report it: a null pointer or a wild address is a
// memory management fault with the address (the MPU's regions cover neither), a task's stack overflow the
// usage fault of the stack limit check. A host address that does not fit the 32-bit fault address
// register is reported without one.
void on_memory_fault(KernMemoryFaultKind kind, uintptr_t address) {
    if(kind == KernMemoryFaultStackOverflow) {
        zeli_hal_fault_raise(ZeliHalFaultUsage, ZELI_HAL_CFSR_STKOF, 0);
        return;
    }
    if(address > UINT32_MAX) {
        zeli_hal_fault_raise(ZeliHalFaultMemManage, ZELI_HAL_CFSR_DACCVIOL, 0);
        return;
    }
    zeli_hal_fault_raise(ZeliHalFaultMemManage, ZELI_HAL_CFSR_DACCVIOL | ZELI_HAL_CFSR_MMARVALID,
                         (uint32_t)address);
}

} // namespace

void zeli_hal_fault_catch_memory_faults(void) {
    kern_set_memory_fault_handler(on_memory_fault);
}

void HardFault_Handler(void) {
    zeli_crash("HardFault");
}

void MemManage_Handler(void) {
    static const Detail details[] = {
        {ZELI_HAL_CFSR_MLSPERR, " - lazy stacking for exception entry\r\n"},
        {ZELI_HAL_CFSR_MSTKERR, " - stacking for exception entry\r\n"},
        {ZELI_HAL_CFSR_MUNSTKERR, " - unstacking for exception return\r\n"},
        {ZELI_HAL_CFSR_DACCVIOL, " - data access violation\r\n"},
        {ZELI_HAL_CFSR_IACCVIOL, " - instruction access violation\r\n"},
    };
    zeli_log_puts("\r\n\e[0;31mMem fault:\r\n");
    print_details(details, sizeof(details) / sizeof(details[0]));
    if(scb.cfsr & ZELI_HAL_CFSR_MMARVALID) {
        print_address(scb.mmfar);
        zeli_log_puts(scb.mmfar < 0x100000u ? " -- NULL pointer dereference"
                                            : " -- MPU fault, possibly stack overflow");
    }
    zeli_log_puts("\e[0m\r\n");
    zeli_crash("MemManage");
}

void BusFault_Handler(void) {
    static const Detail details[] = {
        {ZELI_HAL_CFSR_LSPERR, " - lazy stacking for exception entry\r\n"},
        {ZELI_HAL_CFSR_STKERR, " - stacking for exception entry\r\n"},
        {ZELI_HAL_CFSR_UNSTKERR, " - unstacking for exception return\r\n"},
        {ZELI_HAL_CFSR_IMPRECISERR, " - imprecise data access\r\n"},
        {ZELI_HAL_CFSR_PRECISERR, " - precise data access\r\n"},
        {ZELI_HAL_CFSR_IBUSERR, " - instruction\r\n"},
    };
    zeli_log_puts("\r\n\e[0;31mBus fault:\r\n");
    print_details(details, sizeof(details) / sizeof(details[0]));
    if(scb.cfsr & ZELI_HAL_CFSR_BFARVALID) {
        print_address(scb.bfar);
        if(scb.bfar == 0) {
            zeli_log_puts(" -- NULL pointer dereference");
        }
    }
    zeli_log_puts("\e[0m\r\n");
    zeli_crash("BusFault");
}

void UsageFault_Handler(void) {
    static const Detail details[] = {
        {ZELI_HAL_CFSR_DIVBYZERO, " - division by zero\r\n"},
        {ZELI_HAL_CFSR_UNALIGNED, " - unaligned access\r\n"},
        {ZELI_HAL_CFSR_STKOF, " - stack overflow\r\n"},
        {ZELI_HAL_CFSR_NOCP, " - no coprocessor\r\n"},
        {ZELI_HAL_CFSR_INVPC, " - invalid PC\r\n"},
        {ZELI_HAL_CFSR_INVSTATE, " - invalid state\r\n"},
        {ZELI_HAL_CFSR_UNDEFINSTR, " - undefined instruction\r\n"},
    };
    zeli_log_puts("\r\n\e[0;31mUsage fault\r\n");
    print_details(details, sizeof(details) / sizeof(details[0]));
    zeli_log_puts("\e[0m");
    zeli_crash("UsageFault");
}

void FPU_IRQHandler(void) {
    zeli_crash("FpuFault");
}

void DebugMon_Handler(void) {}

void NMI_Handler(void) {
    if(scb.hse_css) {
        scb.hse_css = false;
        ZELI_LOG_E(TAG, "HSE CSS fired: resetting system");
        zeli_hal_power_reset();
    }
}

void TAMP_IRQHandler(void) {
    if(!scb.lse_css) {
        return;
    }
    scb.lse_css = false;
    scb.lse_css_enabled = false;
    if(!scb.lse_ready) {
        ZELI_LOG_E(TAG, "LSE CSS fired: resetting system");
        zeli_hal_power_reset();
    }
    ZELI_LOG_E(TAG, "LSE CSS fired: but LSE is alive");
    scb.lse_css_enabled = true;
}

void zeli_hal_fault_raise(ZeliHalFault fault, uint32_t status, uint32_t address) {
    scb.cfsr = status;
    scb.mmfar = scb.bfar = address;
    switch(fault) {
        case ZeliHalFaultHard:
            raise(fault, [](void*) { HardFault_Handler(); });
            break;
        case ZeliHalFaultMemManage:
            raise(fault, [](void*) { MemManage_Handler(); });
            break;
        case ZeliHalFaultBus:
            raise(fault, [](void*) { BusFault_Handler(); });
            break;
        case ZeliHalFaultUsage:
            raise(fault, [](void*) { UsageFault_Handler(); });
            break;
        case ZeliHalFaultFpu:
            kern_irq_set_name(ZeliHalFaultFpu, "FPU");
            raise(fault, [](void*) { FPU_IRQHandler(); });
            break;
    }
}

void zeli_hal_fault_raise_hse_css(void) {
    scb.hse_css = true;
    raise(2, [](void*) { NMI_Handler(); });
}

void zeli_hal_fault_raise_lse_css(bool lse_ready) {
    if(!scb.lse_css_enabled) {
        return;
    }
    scb.lse_css = true;
    scb.lse_ready = lse_ready;
    kern_irq_set_name(18, "TAMP");
    raise(18, [](void*) { TAMP_IRQHandler(); });
}
