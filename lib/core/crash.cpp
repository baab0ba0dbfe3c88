// The crash report: origin, message, registers, stack and heap state, then a reset or a halt.

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "kern.h"
#include "zeli_hal_cortex.h"
#include "zeli_hal_nvm.h"

#include <cstdint>

// Kept in static memory for a debugger: the message and r0..r11, lr at the point of the crash.
const char* volatile __zeli_check_message = nullptr;
// Index 12 is lr, so the report prints indexes 0 to 11 in a loop and lr by itself afterwards.
volatile uint32_t __zeli_check_registers[13];

// Indexed by the active exception number. A null entry has no name, and the report then prints the
// bare number.
static const char* const core_exception_names[16] = {
    nullptr, "Reset", "NMI",   "HardFault", "MemMgmt",  "BusFault", "UsageFault", "SecureFault",
    nullptr, nullptr, nullptr, "SVC",       "DebugMon", nullptr,    "PendSV",     "SysTick",
};

// Numbers 1 to 15 come from the table and the rest go to the kernel's interrupt names. A null
// result is allowed: exception 8 has no entry, so the report shows "[ISR 8]".
static const char* exception_name(int number) {
    if(number > 0 && number < 16) {
        return core_exception_names[number];
    }
    return kern_irq_name(number);
}

// Interrupts go off and the log enters crash mode before anything is printed. The raw message
// value is stored before it is translated into text below.
void __zeli_crash_implementation(const char* message) {
    kern_irq_disable();
    zeli_log_enter_crash_mode();
    __zeli_check_message = message;
    zeli_hal_cortex_capture_registers(__zeli_check_registers);
    const int exception = kern_isr_number();
    const bool in_isr = exception != 0;

    // The values 0, 1 and 2 are not pointers but codes for fixed texts, so they must be replaced
    // before the message is printed or stored. Other values are used as string pointers.
    switch(reinterpret_cast<uintptr_t>(message)) {
        case 0:
            message = "Fatal Error";
            break;
        case 1:
            message = "zeli_assert failed";
            break;
        case 2:
            message = "zeli_check failed";
            break;
        default:
            break;
    }

    zeli_log_puts("\r\n\e[0;31m[CRASH]");
    if(in_isr) {
        zeli_log_puts("[ISR ");
        const char* name = exception_name(exception);
        if(name) {
            zeli_log_puts(name);
        } else {
            zeli_log_putu32((uint32_t)exception);
        }
        zeli_log_puts("] ");
    } else if(kern_task_current()) {
        zeli_log_puts("[");
        zeli_log_puts(kern_task_name(nullptr));
        zeli_log_puts("] ");
    } else {
        zeli_log_puts("[main] ");
    }
    zeli_log_puts(message);

    for(uint32_t i = 0; i < 12; i++) {
        zeli_log_puts("\r\n\tr");
        zeli_log_putu32(i);
        zeli_log_puts(" : ");
        zeli_log_puthex32(__zeli_check_registers[i]);
    }
    zeli_log_puts("\r\n\tlr : ");
    zeli_log_puthex32(__zeli_check_registers[12]);

    // Inside an interrupt the current task's watermark would not describe the stack in use, so the
    // line is left out.
    if(!in_isr) {
        zeli_log_puts("\r\n\tstack watermark: ");
        // Before the scheduler the report runs on the 1 KiB main stack.
        zeli_log_putu32(kern_task_current() ? kern_task_stack_free_min(nullptr) : 1024u);
    }
    zeli_log_puts("\r\n\t     heap total: ");
    zeli_log_putu32((uint32_t)xPortGetTotalHeapSize());
    zeli_log_puts("\r\n\t      heap free: ");
    zeli_log_putu32((uint32_t)xPortGetFreeHeapSize());
    zeli_log_puts("\r\n\t heap watermark: ");
    zeli_log_putu32((uint32_t)xPortGetMinimumEverFreeHeapSize());
    zeli_log_puts("\r\n\n");

    const bool debug = zeli_hal_cortex_is_debugger_attached();
    // The handler's result decides the ending: true stores the translated message and resets,
    // false leaves the system halted with the report as the last output.
    if(zeli_crash_handler(debug)) {
        zeli_hal_nvm_set_fault_message(message);
        zeli_log_puts("\r\nRebooting system.\r\n");
        zeli_log_puts("\e[0m\r\n");
        zeli_hal_power_reset();
    }
    zeli_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    zeli_log_puts("\e[0m\r\n");
    zeli_hal_cortex_halt();
}
