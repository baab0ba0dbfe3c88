// Processor faults and clock-security interrupts: what each prints on the console before the crash report.

#include "firmware_run.h"

#include "core/check.h"
#include "zeli_hal_fault.h"
#include "host_board.h"

#include <gtest/gtest.h>

struct FaultCase {
    const char* name;
    ZeliHalFault fault;
    uint32_t status;
    uint32_t address;
    const char* printed; // what the handler prints before the crash report
    const char* origin;  // the crash report's origin and message
};

TEST(Faults, EachFaultPrintsItsDetailsAndCrashesWithItsMessage) {
    const FaultCase cases[] = {
        {"hard", ZeliHalFaultHard, 0, 0, "", "[CRASH][ISR HardFault] HardFault"},
        {"null read", ZeliHalFaultMemManage, ZELI_HAL_CFSR_DACCVIOL | ZELI_HAL_CFSR_MMARVALID, 0x10,
         "\r\n\e[0;31mMem fault:\r\n - data access violation\r\n -- at 0x10\r\n -- NULL pointer "
         "dereference\e[0m\r\n",
         "[CRASH][ISR MemMgmt] MemManage"},
        {"stack guard", ZeliHalFaultMemManage,
         ZELI_HAL_CFSR_MSTKERR | ZELI_HAL_CFSR_DACCVIOL | ZELI_HAL_CFSR_MMARVALID, 0x20031fe0,
         "\r\n\e[0;31mMem fault:\r\n - stacking for exception entry\r\n - data access violation\r\n -- at "
         "0x20031fe0\r\n -- MPU fault, possibly stack overflow\e[0m\r\n",
         "[CRASH][ISR MemMgmt] MemManage"},
        {"precise bus", ZeliHalFaultBus, ZELI_HAL_CFSR_PRECISERR | ZELI_HAL_CFSR_BFARVALID, 0,
         "\r\n\e[0;31mBus fault:\r\n - precise data access\r\n -- at 0x0\r\n -- NULL pointer "
         "dereference\e[0m\r\n",
         "[CRASH][ISR BusFault] BusFault"},
        {"imprecise bus", ZeliHalFaultBus, ZELI_HAL_CFSR_IMPRECISERR, 0,
         "\r\n\e[0;31mBus fault:\r\n - imprecise data access\r\n\e[0m\r\n", "[CRASH][ISR BusFault] BusFault"},
        {"usage", ZeliHalFaultUsage, ZELI_HAL_CFSR_DIVBYZERO | ZELI_HAL_CFSR_UNDEFINSTR, 0,
         "\r\n\e[0;31mUsage fault\r\n - division by zero\r\n - undefined instruction\r\n\e[0m",
         "[CRASH][ISR UsageFault] UsageFault"},
        {"fpu", ZeliHalFaultFpu, 0, 0, "", "[CRASH][ISR FPU] FpuFault"},
    };
    for(const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareRun run = firmware_run_service([&c] { zeli_hal_fault_raise(c.fault, c.status, c.address); });
        EXPECT_TRUE(run.child_ok) << run.failure;
        EXPECT_EQ(run.exit, KernExitReset);
        std::string expected = std::string(c.printed) + "\r\n\e[0;31m" + c.origin + "\r\n\tr0 : 0";
        EXPECT_TRUE(run.console_has(expected)) << run.console;
        EXPECT_FALSE(run.console_has("stack watermark")) << "a fault is taken in interrupt context";
    }
}

// The handlers' log lines are formatted lines from interrupt context, which the log drops: what shows is
// whether the device resets.
TEST(Faults, ClockSecurityResetsUnlessTheLowSpeedOscillatorStillRuns) {
    struct Case {
        const char* name;
        void (*raise)();
        KernExit exit;
    };
    const Case cases[] = {
        {"hse", [] { zeli_hal_fault_raise_hse_css(); }, KernExitReset},
        {"lse failed", [] { zeli_hal_fault_raise_lse_css(false); }, KernExitReset},
        // Still running: detection is switched on again, so a second report is handled the same way.
        {"lse alive",
         [] {
             zeli_hal_fault_raise_lse_css(true);
             zeli_hal_fault_raise_lse_css(true);
         },
         KernExitNone},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareRun run = firmware_run_service(c.raise);
        EXPECT_TRUE(run.child_ok) << run.failure;
        EXPECT_EQ(run.exit, c.exit);
        EXPECT_FALSE(run.crashed);
    }
}
