#pragma once
// Kernel utilities of the core runtime: interrupt state, ticks, delays and the critical section.

#include "core/base.h"

#include <stdbool.h>
#include <stdint.h>

typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __ZeliCriticalInfo;

// True inside an interrupt handler, or with interrupts masked once the scheduler runs.
bool zeli_kernel_is_irq_or_masked(void);
bool zeli_kernel_is_running(void);
bool zeli_kernel_is_isr(void);
// The running kernel task, or null before the scheduler.
void* zeli_kernel_current_task(void);
void zeli_kernel_suspend_all(void);
void zeli_kernel_resume_all(void);

uint32_t zeli_get_tick(void);
uint32_t zeli_ms_to_ticks(uint32_t ms);
void zeli_delay_tick(uint32_t ticks);
void zeli_delay_ms(uint32_t ms);
void zeli_delay_us(uint32_t us);
uint32_t zeli_get_cycles_per_us(void);

__ZeliCriticalInfo __zeli_critical_enter(void);
void __zeli_critical_exit(__ZeliCriticalInfo info);

#define ZELI_CRITICAL_ENTER() __ZeliCriticalInfo __zeli_critical_info = __zeli_critical_enter()
#define ZELI_CRITICAL_EXIT() __zeli_critical_exit(__zeli_critical_info)
