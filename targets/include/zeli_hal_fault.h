#pragma once
// The processor's fault handlers and the clock-security interrupts, with the fault status bits the core
// reports to them.

#include <stdint.h>

typedef enum {
    ZeliHalFaultHard = 3,
    ZeliHalFaultMemManage = 4,
    ZeliHalFaultBus = 5,
    ZeliHalFaultUsage = 6,
    ZeliHalFaultFpu = 97, // the floating-point unit's interrupt line
} ZeliHalFault;

// Configurable fault status bits, as the core's fault status register holds them.
#define ZELI_HAL_CFSR_IACCVIOL (1u << 0)
#define ZELI_HAL_CFSR_DACCVIOL (1u << 1)
#define ZELI_HAL_CFSR_MUNSTKERR (1u << 3)
#define ZELI_HAL_CFSR_MSTKERR (1u << 4)
#define ZELI_HAL_CFSR_MLSPERR (1u << 5)
#define ZELI_HAL_CFSR_MMARVALID (1u << 7)
#define ZELI_HAL_CFSR_IBUSERR (1u << 8)
#define ZELI_HAL_CFSR_PRECISERR (1u << 9)
#define ZELI_HAL_CFSR_IMPRECISERR (1u << 10)
#define ZELI_HAL_CFSR_UNSTKERR (1u << 11)
#define ZELI_HAL_CFSR_STKERR (1u << 12)
#define ZELI_HAL_CFSR_LSPERR (1u << 13)
#define ZELI_HAL_CFSR_BFARVALID (1u << 15)
#define ZELI_HAL_CFSR_UNDEFINSTR (1u << 16)
#define ZELI_HAL_CFSR_INVSTATE (1u << 17)
#define ZELI_HAL_CFSR_INVPC (1u << 18)
#define ZELI_HAL_CFSR_NOCP (1u << 19)
#define ZELI_HAL_CFSR_STKOF (1u << 20)
#define ZELI_HAL_CFSR_UNALIGNED (1u << 24)
#define ZELI_HAL_CFSR_DIVBYZERO (1u << 25)

// The handlers, as the vector table calls them.
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void FPU_IRQHandler(void);
void NMI_Handler(void);
void TAMP_IRQHandler(void);
void DebugMon_Handler(void);
